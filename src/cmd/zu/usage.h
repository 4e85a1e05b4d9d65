#pragma once
#include <string>
#include <string_view>

namespace zu::cmd {

inline constexpr std::string_view kVersion = "0.2.0";

// The full usage text with the version filled in, ending with a line break.
std::string UsageText();

}  // namespace zu::cmd
