#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "base/crypto.h"
#include "base/fd_io.h"
#include "base/fs.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "runner/security/file_kind.h"
#include "runner/tools/file_write.h"

namespace zu::runner {
namespace {

// The replacement being written beside its target in the same open folder, renamed over
// it only when complete; removed again on every other way out.
class TempBeside {
 public:
  // The name is ".tmp-" and twelve hexadecimal digits: the walk of the search tools knows
  // it as a write under way and passes over it.
  static base::Result<TempBeside> Create(int dirFd, const std::string& path) {
    for (int attempt = 0;; ++attempt) {
      uint8_t random[6];
      base::RandomBytes(random, sizeof random);
      std::string name = ".tmp-" + base::HexLower(random, sizeof random);
      base::UniqueFd fd(::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
      if (fd) return TempBeside(dirFd, std::move(name), std::move(fd));
      if (errno == EEXIST && attempt < 100) continue;
      return base::Fail(base::Error::Typed(
          base::SysErrno{errno}, "open " + base::JoinPath(base::DirName(path), name) + ": " + base::ErrnoText(errno)));
    }
  }

  TempBeside(TempBeside&& other) noexcept
      : dirFd_(other.dirFd_), name_(std::exchange(other.name_, "")), fd_(std::move(other.fd_)) {}
  TempBeside(const TempBeside&) = delete;
  TempBeside& operator=(const TempBeside&) = delete;
  TempBeside& operator=(TempBeside&&) = delete;
  ~TempBeside() {
    fd_.Reset();
    if (!name_.empty()) ::unlinkat(dirFd_, name_.c_str(), 0);
  }

  int Fd() const { return fd_.Get(); }

  // Flushes, closes and renames over `target` in the same folder.
  base::Status Commit(const std::string& target, const std::string& path) {
    if (::fsync(fd_.Get()) != 0) return base::Fail(base::PathError("sync", path, errno));
    if (const int e = fd_.Close(); e != 0) return base::Fail(base::PathError("close", path, e));
    if (::renameat(dirFd_, name_.c_str(), dirFd_, target.c_str()) != 0) {
      return base::Fail(base::PathError("rename", path, errno));
    }
    name_.clear();
    return {};
  }

 private:
  TempBeside(int dirFd, std::string name, base::UniqueFd fd)
      : dirFd_(dirFd), name_(std::move(name)), fd_(std::move(fd)) {}

  int dirFd_;
  std::string name_;  // "" once renamed into place
  base::UniqueFd fd_;
};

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
bool TakeOwner(const TempBeside& temp, const struct stat& old) {
  return ::fchown(temp.Fd(), old.st_uid, old.st_gid) == 0;
}

// Gives the written temporary file the old file's mode. A change of owner, and a write by
// anyone but root, clear the set-user-ID and set-group-ID bits; set-group-ID of a group the
// user is not in is dropped without an error, so the result is looked at.
bool KeepMode(const TempBeside& temp, const struct stat& old) {
  if (::fchmod(temp.Fd(), old.st_mode & 07777) != 0) return false;
  struct stat now {};
  return ::fstat(temp.Fd(), &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid &&
         (now.st_mode & 07777) == (old.st_mode & 07777);
}

base::Status CreateNew(int dirFd, const std::string& name, const std::string& path, std::string_view data, int mode) {
  // Nothing to lose, so the file is written directly and removed again on failure.
  base::UniqueFd fd(::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
  if (!fd) return base::Fail(base::PathError("open", path, errno));
  base::Status st = base::WriteAll(fd.Get(), data, path);
  if (st) {
    if (const int e = fd.Close(); e != 0) st = base::Fail(base::PathError("close", path, e));
  }
  if (!st) ::unlinkat(dirFd, name.c_str(), 0);
  return st;
}

}  // namespace

base::Status WriteFileAt(int dirFd, const std::string& name, const std::string& path, std::string_view data, int mode) {
  struct stat old {};
  if (::fstatat(dirFd, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return base::Fail(base::PathError("open", path, errno));
    return CreateNew(dirFd, name, path, data, mode);
  }
  if (S_ISLNK(old.st_mode)) return base::Fail(base::PathError("open", path, ELOOP));
  if (S_ISDIR(old.st_mode)) return base::Fail(base::PathError("open", path, EISDIR));
  // Only a regular file is replaced: opening a FIFO for writing would wait for a reader,
  // and a device is no file of the project.
  if (!S_ISREG(old.st_mode)) return base::Fail(NotRegularFile("open", path, KindOfMode(old.st_mode)));
  // A rename over the file needs only the folder's permission. Opening the file for writing
  // first asks the kernel what writing it in place would: its permission bits for this user,
  // its access list, a read-only mount, an immutable flag. A file the user marked read-only
  // is refused here, before anything is replaced.
  base::UniqueFd fd(::openat(dirFd, name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return base::Fail(base::PathError("open", path, errno));
  if (::fstat(fd.Get(), &old) != 0) return base::Fail(base::PathError("stat", path, errno));
  if (!S_ISREG(old.st_mode)) return base::Fail(NotRegularFile("open", path, KindOfMode(old.st_mode)));
  // A file with more than one name is written through: a rename would give this name a new
  // file and leave the others with the old content.
  if (old.st_nlink > 1) return Overwrite(std::move(fd), path, data);
  auto temp = TempBeside::Create(dirFd, path);
  if (!temp) {
    // A folder the user may not write to can still hold a file they may write.
    const base::SysErrno* no = temp.error().As<base::SysErrno>();
    if (no != nullptr && (no->value == EACCES || no->value == EPERM)) return Overwrite(std::move(fd), path, data);
    return base::Fail(NameWriteTarget(temp.error(), path));
  }
  if (!TakeOwner(*temp, old)) return Overwrite(std::move(fd), path, data);
  if (auto st = base::WriteAll(temp->Fd(), data, path); !st) return st;
  if (!KeepMode(*temp, old)) return Overwrite(std::move(fd), path, data);
  fd.Reset();
  return temp->Commit(name, path);
}

base::Status WriteFileNoFollow(const std::string& path, std::string_view data, int mode) {
  base::UniqueFd dir(::open(base::DirName(path).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!dir) return base::Fail(base::PathError("open", path, errno));
  return WriteFileAt(dir.Get(), base::BaseName(path), path, data, mode);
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
