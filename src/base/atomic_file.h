#pragma once
// Files we write for ourselves (configuration, credentials, identity, the agent's edits) are
// replaced whole: readers see the old content or the new, never a part, and a crash or a
// full disk mid-write leaves the old file as it was.

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

namespace zu::base {

// A temporary file beside the target, renamed over it only by Commit. Destroying an
// uncommitted writer removes the temporary file.
class AtomicFileWriter {
 public:
  // Creates the temporary file in the target's folder (so the rename cannot cross file
  // systems) with `mode` from the start: a secret is never readable by others, not even
  // empty. The error of a folder that cannot be written carries the errno (SysErrno),
  // so a caller can choose another way.
  [[nodiscard]] static Result<AtomicFileWriter> Create(std::string path, int mode);

  AtomicFileWriter(AtomicFileWriter&&) noexcept = default;
  AtomicFileWriter& operator=(AtomicFileWriter&&) noexcept = delete;
  AtomicFileWriter(const AtomicFileWriter&) = delete;
  AtomicFileWriter& operator=(const AtomicFileWriter&) = delete;
  ~AtomicFileWriter();

  [[nodiscard]] Status Write(std::string_view data);
  // Flushes the data to disk, closes, and renames the temporary file over the target.
  [[nodiscard]] Status Commit();

  const std::string& Path() const { return path_; }
  const std::string& TempPath() const { return tempPath_; }
  // The open temporary file, for callers that must set more than the mode (an owner).
  int Fd() const { return fd_.Get(); }

 private:
  AtomicFileWriter(std::string path, std::string tempPath, UniqueFd fd)
      : path_(std::move(path)), tempPath_(std::move(tempPath)), fd_(std::move(fd)) {}

  std::string path_;
  std::string tempPath_;  // "" once renamed into place
  UniqueFd fd_;
};

// The common case: `data` becomes the whole content of `path`, created with `mode`.
[[nodiscard]] Status WriteFileAtomic(const std::string& path, std::string_view data, int mode);

}  // namespace zu::base
