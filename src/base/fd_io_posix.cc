#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fd_io.h"
#include "base/fs.h"

namespace zu::base {
namespace {

Error WriteError(std::string_view path, int err) {
  if (!path.empty()) return PathError("write", path, err);
  return Error::Typed(SysErrno{err}, "write: " + ErrnoText(err));
}

}  // namespace

Status WriteAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return Fail(WriteError(path, errno));
      continue;
    }
    return Fail(WriteError(path, n < 0 ? errno : EIO));
  }
  return {};
}

Result<size_t> ReadSome(int fd, std::span<char> buf) {
  while (true) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) {
      const int err = errno;
      return Fail(Error::Typed(SysErrno{err}, "read: " + ErrnoText(err)));
    }
  }
}

Status Rewind(int fd) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return Fail(Error::Typed(SysErrno{errno}, "seek: " + ErrnoText(errno)));
  return {};
}

Result<uint64_t> FileSize(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(Error::Typed(SysErrno{errno}, "stat: " + ErrnoText(errno)));
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace zu::base
