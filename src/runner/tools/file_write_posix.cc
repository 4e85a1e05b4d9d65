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

// Writes `data` through the already open file itself, so every name it has and its owner
// stay as they are.
base::Status Overwrite(base::UniqueFd fd, const std::string& path, std::string_view data) {
  if (::ftruncate(fd.Get(), 0) != 0) return base::Fail(base::PathError("truncate", path, errno));
  if (auto st = base::WriteAll(fd.Get(), data, path); !st) return st;
  if (const int e = fd.Close(); e != 0) return base::Fail(base::PathError("close", path, e));
  return {};
}

// Gives the temporary file the old file's owner and group. Only root may give a file away
// and only a member may give it a group, so this fails for a file written through its group
// or other permission; the caller then writes in place rather than hand the file to the
// agent's user.
bool TakeOwner(const base::AtomicFileWriter& writer, const struct stat& old) {
  return ::fchown(writer.Fd(), old.st_uid, old.st_gid) == 0;
}

// Gives the written temporary file the old file's mode once more. A change of owner, and a
// write by anyone but root, clear the set-user-ID and set-group-ID bits; set-group-ID of a
// group the user is not in is dropped without an error, so the result is looked at.
bool KeepMode(const base::AtomicFileWriter& writer, const struct stat& old) {
  if ((old.st_mode & (S_ISUID | S_ISGID)) != 0 && ::fchmod(writer.Fd(), old.st_mode & 07777) != 0) return false;
  struct stat now {};
  return ::fstat(writer.Fd(), &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid &&
         (now.st_mode & 07777) == (old.st_mode & 07777);
}

base::Status CreateNew(const std::string& path, std::string_view data, int mode) {
  // Nothing to lose, so the file is written directly and removed again on failure.
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd) return base::Fail(base::PathError("open", path, errno));
  base::Status st = base::WriteAll(fd.Get(), data, path);
  if (st) {
    if (const int e = fd.Close(); e != 0) st = base::Fail(base::PathError("close", path, e));
  }
  if (!st) ::unlink(path.c_str());
  return st;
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
    return CreateNew(path, data, mode);
  }
  if (S_ISLNK(old.st_mode)) return base::Fail(base::PathError("open", path, ELOOP));
  // A rename over the file needs only the folder's permission. Opening the file for writing
  // first asks the kernel what writing it in place would: its permission bits for this user,
  // its access list, a read-only mount, an immutable flag. A file the user marked read-only
  // is refused here, before anything is replaced.
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return base::Fail(base::PathError("open", path, errno));
  if (::fstat(fd.Get(), &old) != 0) return base::Fail(base::PathError("stat", path, errno));
  // A device or a FIFO is written through, never replaced by a regular file. A file with
  // more than one name is written through too: a rename would give this name a new file and
  // leave the others with the old content.
  if (!S_ISREG(old.st_mode) || old.st_nlink > 1) return Overwrite(std::move(fd), path, data);
  auto writer = base::AtomicFileWriter::Create(path, static_cast<int>(old.st_mode & 07777));
  if (!writer) {
    // A folder the user may not write to can still hold a file they may write.
    const base::SysErrno* no = writer.error().As<base::SysErrno>();
    if (no != nullptr && (no->value == EACCES || no->value == EPERM)) return Overwrite(std::move(fd), path, data);
    return base::Fail(NameWriteTarget(writer.error(), path));
  }
  if (!TakeOwner(*writer, old)) return Overwrite(std::move(fd), path, data);
  if (auto st = base::WriteAll(writer->Fd(), data, path); !st) return st;
  if (!KeepMode(*writer, old)) return Overwrite(std::move(fd), path, data);
  fd.Reset();
  if (auto st = writer->Commit(); !st) return base::Fail(NameWriteTarget(st.error(), path));
  return {};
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
