#pragma once
// The process environment as UTF-8 text. env_posix.cc takes the bytes as they are;
// env_windows.cc reads the wide environment, so a value in any language arrives whole
// rather than through the ANSI code page.

#include <string>

namespace zu::base {

// The value of an environment variable, or "" when unset.
std::string Getenv(const char* name);

}  // namespace zu::base
