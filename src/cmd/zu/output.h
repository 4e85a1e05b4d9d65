#pragma once
// The commands' one way to write: a whole text, flushed at once, so that a prompt or a
// progress line shows before the command waits.

#include <cstdio>
#include <string_view>

namespace zu::cmd {

void Print(std::FILE* f, std::string_view text);

}  // namespace zu::cmd
