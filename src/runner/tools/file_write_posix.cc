#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/atomic_file.h"
#include "base/fd_io.h"
#include "base/fs.h"
#include "base/unique_fd.h"
#include "runner/tools/file_write.h"

namespace zu::runner {
namespace {

// The shared writer names its temporary file in its errors ("rename TMP PATH: reason");
// the agent asked about `path`, so the message names that, with the same operation and
// reason, as when the file was written directly.
base::Error NameTarget(const base::Error& err, const std::string& path) {
  const base::SysErrno* no = err.As<base::SysErrno>();
  if (no == nullptr) return err;
  const std::string_view text = err.Text();
  return base::PathError(text.substr(0, text.find(' ')), path, no->value);
}

// The old file's permission bits are already the writer's; its owner is kept where
// allowed.
base::Status Replace(base::AtomicFileWriter& writer, const std::string& path, std::string_view data,
                     const struct stat& old) {
  // Ownership can only be kept when we may change it; the mode always can. A change of
  // owner clears the set-user-ID and set-group-ID bits, so they are set again after it.
  (void)::fchown(writer.Fd(), old.st_uid, old.st_gid);
  if ((old.st_mode & (S_ISUID | S_ISGID)) != 0 && ::fchmod(writer.Fd(), old.st_mode & 07777) != 0) {
    return base::Fail(base::PathError("chmod", path, errno));
  }
  if (auto st = base::WriteAll(writer.Fd(), data, path); !st) return st;
  if (auto st = writer.Commit(); !st) return base::Fail(NameTarget(st.error(), path));
  return {};
}

}  // namespace

base::Status WriteFileInPlace(const std::string& path, std::string_view data, int mode) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd) return base::Fail(base::PathError("open", path, errno));
  if (auto st = base::WriteAll(fd.Get(), data, path); !st) return st;
  if (const int e = fd.Close(); e != 0) return base::Fail(base::PathError("close", path, e));
  return {};
}

base::Status WriteFileNoFollow(const std::string& path, std::string_view data, int mode) {
  struct stat old {};
  if (::lstat(path.c_str(), &old) != 0) {
    if (errno != ENOENT) return base::Fail(base::PathError("open", path, errno));
    // A new file: nothing to lose, so write it directly and remove it again on failure.
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (!fd) return base::Fail(base::PathError("open", path, errno));
    base::Status st = base::WriteAll(fd.Get(), data, path);
    if (st) {
      if (const int e = fd.Close(); e != 0) st = base::Fail(base::PathError("close", path, e));
    }
    if (!st) ::unlink(path.c_str());
    return st;
  }
  if (S_ISLNK(old.st_mode)) return base::Fail(base::PathError("open", path, ELOOP));
  // A device or a FIFO is written through, never replaced by a regular file.
  if (!S_ISREG(old.st_mode)) return WriteFileInPlace(path, data, mode);
  auto writer = base::AtomicFileWriter::Create(path, static_cast<int>(old.st_mode & 07777));
  if (!writer) {
    // A folder the user may not write to can still hold a file they may write.
    const base::SysErrno* no = writer.error().As<base::SysErrno>();
    if (no != nullptr && (no->value == EACCES || no->value == EPERM)) return WriteFileInPlace(path, data, mode);
    return base::Fail(NameTarget(writer.error(), path));
  }
  return Replace(*writer, path, data, old);
}

base::Status MakeDirs(const std::string& dir, int mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::Fail(base::PathError("mkdir", dir, ENOTDIR));
  }
  std::string parent = base::DirName(dir);
  if (parent != dir) {
    if (auto r = MakeDirs(parent, mode); !r) return r;
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return base::Fail(base::PathError("mkdir", dir, errno));
  }
  return {};
}

}  // namespace zu::runner
