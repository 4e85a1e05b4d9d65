#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/atomic_file.h"
#include "base/fd_io.h"
#include "base/fs.h"

namespace zu::base {

Result<AtomicFileWriter> AtomicFileWriter::Create(std::string path, int mode) {
  std::string pattern = JoinPath(DirName(path), ".tmp-XXXXXX");
  // mkostemp creates the file owner-only (less under an unusual umask); the mode is set
  // before any byte is written, so no reader ever sees the data under a wider mode.
  UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd) return Fail(PathError("open", pattern, errno));
  AtomicFileWriter writer(std::move(path), pattern, std::move(fd));
  if (::fchmod(writer.fd_.Get(), static_cast<mode_t>(mode & 07777)) != 0) {
    return Fail(PathError("chmod", pattern, errno));
  }
  return writer;
}

AtomicFileWriter::~AtomicFileWriter() {
  fd_.Reset();
  if (!tempPath_.empty()) ::unlink(tempPath_.c_str());
}

Status AtomicFileWriter::Write(std::string_view data) { return WriteAll(fd_.Get(), data, tempPath_); }

Status AtomicFileWriter::Commit() {
  if (::fsync(fd_.Get()) != 0) return Fail(PathError("sync", tempPath_, errno));
  if (const int err = fd_.Close(); err != 0) return Fail(PathError("close", tempPath_, err));
  if (::rename(tempPath_.c_str(), path_.c_str()) != 0) {
    const int err = errno;
    return Fail(Error::Typed(SysErrno{err}, "rename " + tempPath_ + " " + path_ + ": " + ErrnoText(err)));
  }
  tempPath_.clear();
  return {};
}

}  // namespace zu::base
