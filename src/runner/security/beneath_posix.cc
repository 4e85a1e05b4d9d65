#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>

#include "base/fs.h"
#include "runner/security/beneath.h"

namespace zu::runner {
namespace {

int FlagsFor(OpenAs how) {
  switch (how) {
    case OpenAs::kReadFile:
      return O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    case OpenAs::kReadAny:
      return O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    case OpenAs::kDir:
      // A folder given only search permission can still hold the file being written.
      return O_PATH | O_DIRECTORY | O_CLOEXEC;
  }
  return O_RDONLY | O_CLOEXEC;
}

std::string FullPath(const std::string& rootPath, std::string_view rel) {
  if (rel.empty()) return rootPath;
  return base::JoinPath(rootPath, rel);
}

// Kernels before 5.6, and sandboxes that filter unknown system calls, lack openat2; the
// walk below does the same with one openat per component.
std::atomic<bool> haveOpenat2{true};

// openat2 keeps the whole walk below `rootFd` and refuses every link, in one call.
// Returns -1 with errno set, or -2 when the call itself is missing.
int OpenBeneath(int rootFd, const std::string& rel, int flags) {
  if (!haveOpenat2.load(std::memory_order_relaxed)) return -2;
  open_how how{};
  how.flags = static_cast<uint64_t>(flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  for (;;) {
    const long fd = ::syscall(SYS_openat2, rootFd, rel.empty() ? "." : rel.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR) continue;
    if (errno == ENOSYS || errno == EPERM) {
      // EPERM is how some seccomp filters answer a call they do not know; a real
      // permission failure would also fail the walk, which then reports it.
      haveOpenat2.store(false, std::memory_order_relaxed);
      return -2;
    }
    return -1;
  }
}

// The openat of one component, no link followed: a link is reported as ELOOP whatever the
// flags (O_PATH would open the link itself, O_DIRECTORY would call it "not a directory").
int OpenComponent(int dirFd, const std::string& name, int flags) {
  const int fd = ::openat(dirFd, name.c_str(), flags | O_NOFOLLOW);
  if (fd >= 0) {
    if ((flags & O_PATH) != 0) {
      struct stat st {};
      if (::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
        ::close(fd);
        errno = ELOOP;
        return -1;
      }
    }
    return fd;
  }
  const int e = errno;
  if (e == ENOTDIR) {
    struct stat st {};
    if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
      errno = ELOOP;
      return -1;
    }
  }
  errno = e;
  return -1;
}

int WalkBeneath(int rootFd, const std::string& rel, int flags) {
  if (rel.empty()) return OpenComponent(rootFd, ".", flags);
  base::UniqueFd dir;
  int at = rootFd;
  size_t i = 0;
  for (;;) {
    const size_t slash = rel.find('/', i);
    const std::string name = rel.substr(i, slash == std::string::npos ? std::string::npos : slash - i);
    if (name.empty() || name == "." || name == "..") {
      errno = EINVAL;
      return -1;
    }
    if (slash == std::string::npos) return OpenComponent(at, name, flags);
    const int next = OpenComponent(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (next < 0) return -1;
    dir.Reset(next);
    at = next;
    i = slash + 1;
  }
}

}  // namespace

base::Result<base::UniqueFd> OpenWorkspaceRoot(const std::string& root) {
  base::UniqueFd fd(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return base::Fail(base::PathError("open", root, errno));
  return fd;
}

base::Result<base::UniqueFd> OpenBelow(int rootFd, const std::string& rootPath, std::string_view rel, OpenAs how) {
  const std::string relPath(rel);
  if (relPath.find('\0') != std::string::npos) return base::Fail(base::PathError("open", rootPath, EINVAL));
  const int flags = FlagsFor(how);
  int fd = OpenBeneath(rootFd, relPath, flags);
  if (fd == -2) fd = WalkBeneath(rootFd, relPath, flags);
  if (fd < 0) return base::Fail(base::PathError("open", FullPath(rootPath, rel), errno));
  return base::UniqueFd(fd);
}

base::Result<base::UniqueFd> OpenEntryAt(int dirFd, std::string_view name, const std::string& path, OpenAs how) {
  const std::string n(name);
  if (n.empty() || n.find('/') != std::string::npos || n.find('\0') != std::string::npos) {
    return base::Fail(base::PathError("open", path, EINVAL));
  }
  const int fd = OpenComponent(dirFd, n, FlagsFor(how));
  if (fd < 0) return base::Fail(base::PathError("open", path, errno));
  return base::UniqueFd(fd);
}

base::Result<base::UniqueFd> MakeDirAt(int dirFd, std::string_view name, const std::string& path, int mode) {
  const std::string n(name);
  if (::mkdirat(dirFd, n.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return base::Fail(base::PathError("mkdir", path, errno));
  }
  return OpenEntryAt(dirFd, name, path, OpenAs::kDir);
}

std::string OpenedRealPath(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link.c_str(), target.data(), target.size());
  if (n <= 0 || static_cast<size_t>(n) >= target.size() || target[0] != '/') return "";
  target.resize(static_cast<size_t>(n));
  return target;
}

// openat2 with RESOLVE_BENEATH and no links, or the walk one O_NOFOLLOW component at a time
// with no ".." among them: neither can leave the folder it starts from.
bool OpensStayBelow() { return true; }

bool IsRemovedFolder(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && st.st_nlink == 0;
}

bool IsChangedUnderfoot(const base::Error& err) {
  const base::SysErrno* no = err.As<base::SysErrno>();
  return no != nullptr && (no->value == ELOOP || no->value == EXDEV || no->value == EAGAIN);
}

}  // namespace zu::runner
