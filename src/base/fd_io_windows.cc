/*
 * Does descriptor I/O through the C runtime's underscore calls, with errors that carry the errno.
 * WriteAll sends pieces until its view is empty, and ReadSome makes one call and may return less
 * than asked.
 */
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>

#include "base/fd_io.h"
#include "base/fs.h"

namespace zu::base {
namespace {

Error WriteError(std::string_view path, int err) {
  if (!path.empty()) return PathError("write", path, err);
  return Error::Typed(SysErrno{err}, "write: " + ErrnoText(err));
}

// The C runtime counts in unsigned int; larger writes go in pieces.
constexpr size_t kMaxChunk = 1u << 30;

}  // namespace

Status WriteAll(int fd, std::string_view data, std::string_view path) {
  while (!data.empty()) {
    // The cap is applied before the cast, which would otherwise drop the high bits of a large
    // size. It also keeps the count within the int that _write returns: 3 GiB goes out as three
    // pieces of 1 GiB.
    const unsigned chunk = static_cast<unsigned>(data.size() < kMaxChunk ? data.size() : kMaxChunk);
    const int n = _write(fd, data.data(), chunk);
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    return Fail(WriteError(path, n < 0 ? errno : EIO));
  }
  return {};
}

Result<size_t> ReadSome(int fd, std::span<char> buf) {
  const unsigned want = static_cast<unsigned>(buf.size() < kMaxChunk ? buf.size() : kMaxChunk);
  const int n = _read(fd, buf.data(), want);
  if (n >= 0) return static_cast<size_t>(n);
  const int err = errno;
  // A pipe whose writer is gone is the end of input, as on POSIX.
  if (err == EPIPE) return size_t{0};
  return Fail(Error::Typed(SysErrno{err}, "read: " + ErrnoText(err)));
}

// Reporting no hole leaves the position alone, so the caller reads the zeros as ordinary data.
uint64_t SkipHole(int /*fd*/, uint64_t /*limit*/) { return 0; }

Status Rewind(int fd) {
  if (_lseeki64(fd, 0, SEEK_SET) < 0) return Fail(Error::Typed(SysErrno{errno}, "seek: " + ErrnoText(errno)));
  return {};
}

Result<uint64_t> FileSize(int fd) {
  struct _stati64 st {};
  if (_fstati64(fd, &st) != 0) return Fail(Error::Typed(SysErrno{errno}, "stat: " + ErrnoText(errno)));
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace zu::base
