#pragma once
#include <string_view>

namespace zu::base {
// The standard reason phrase of an HTTP status code ("Bad Gateway"), or "" when unknown.
std::string_view StatusText(int code);
// "502 Bad Gateway"; just the number when the phrase is unknown.
std::string StatusLine(int code);
}  // namespace zu::base
