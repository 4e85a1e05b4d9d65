/*
 * Moves bytes through a POSIX descriptor and turns failed calls into errors that carry the errno.
 * WriteAll loops until its view is empty, while ReadSome returns after one successful read.
 * SkipHole and Rewind move the file position that later reads start from.
 */
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
      // The wait has no time limit. An interrupted poll is no failure: the loop simply tries the
      // write again.
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return Fail(WriteError(path, errno));
      continue;
    }
    // A write that takes nothing sets no errno, so it is reported as EIO instead of looping
    // forever.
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

uint64_t SkipHole(int fd, uint64_t limit) {
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return 0;
  off_t end = ::lseek(fd, at, SEEK_DATA);
  if (end < 0) {
    // No data after here: the rest of the file, if any, is one hole.
    struct stat st {};
    // ENXIO means no data follows, so the hole runs to the file's end; other errors count as no
    // hole.
    end = errno == ENXIO && ::fstat(fd, &st) == 0 ? st.st_size : at;
  }
  // With the position at 4096, data at 12288 and a limit of 4096, the hole taken is 4096 and the
  // position ends at 8192.
  const uint64_t hole = end > at ? std::min(limit, static_cast<uint64_t>(end - at)) : 0;
  // SEEK_DATA moved the position to the data; it goes back to where the hole taken ends.
  if (::lseek(fd, at + static_cast<off_t>(hole), SEEK_SET) < 0) return 0;
  return hole;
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
