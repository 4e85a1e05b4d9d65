#pragma once
// Whole writes to a file descriptor.

#include <string_view>

#include "base/error.h"

namespace zu::base {

// Writes all of `data` to `fd`, retrying after interrupts and short writes, and waiting for
// room when someone left the descriptor non-blocking, so a caller's text arrives in one
// piece. The error is "write PATH: reason" when `path` is given, else "write: reason"; it
// carries the errno (SysErrno).
[[nodiscard]] Status WriteAll(int fd, std::string_view data, std::string_view path = {});

}  // namespace zu::base
