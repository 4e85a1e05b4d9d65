#pragma once
// Reads and whole writes on a file descriptor (standard input and output, files, pipes).
// fd_io_posix.cc uses read(2), write(2) and poll(2).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "base/error.h"

namespace zu::base {

// Writes all of `data` to `fd`, retrying after interrupts and short writes, and waiting for
// room when someone left the descriptor non-blocking, so a caller's text arrives in one
// piece. The error is "write PATH: reason" when `path` is given, else "write: reason"; it
// carries the errno (SysErrno).
[[nodiscard]] Status WriteAll(int fd, std::string_view data, std::string_view path = {});

// Reads what is there, up to buf.size() bytes, waiting for at least one; 0 at the end of
// input. An interrupted read is retried. The error is "read: reason" and carries the errno
// (SysErrno), so a caller can word its own text.
[[nodiscard]] Result<size_t> ReadSome(int fd, std::span<char> buf);

// Moves the file position of `fd` back to its start, so a file read once can be read again.
[[nodiscard]] Status Rewind(int fd);

// When the file position of `fd` stands in a hole of a sparse file, moves it past at most
// `limit` bytes of the hole and returns how many: they read as zeros, and need not be read.
// 0 at data, at the end, or where the file system does not tell holes apart.
uint64_t SkipHole(int fd, uint64_t limit);

// The size in bytes of the file open on `fd`; the error is "stat: reason" (SysErrno).
[[nodiscard]] Result<uint64_t> FileSize(int fd);

}  // namespace zu::base
