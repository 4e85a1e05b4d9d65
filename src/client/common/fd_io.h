#pragma once
// Whole writes to a file descriptor, for the front-ends' terminal and pipe output.

#include <string_view>

#include "base/error.h"

namespace zu::client {

// Writes all of `data` to `fd`, retrying after interrupts, short writes and a full
// non-blocking descriptor, so each caller's text reaches the terminal in one piece.
base::Status WriteAll(int fd, std::string_view data);

}  // namespace zu::client
