#pragma once
// Questions asked on the terminal: one answer line read from standard input.

#include <string>

#include "base/error.h"

namespace zu::cmd {

// One line from `fd` up to its line feed (not included). An error when nothing could be
// read: "EOF" for an input that ended first, else the system's reason.
base::Result<std::string> ReadAnswer(int fd);

// Whether a trimmed answer is y or yes, in any letter case.
bool IsYes(std::string_view answer);

}  // namespace zu::cmd
