#pragma once
// The text a Bash result carries: both streams joined, long output cut in the middle.

#include <string>
#include <string_view>

namespace zu::runner {

// Largest output in a result; beyond it the first and last halves are kept around the marker.
inline constexpr size_t kMaxBashOutput = 262144;
inline constexpr std::string_view kTruncationMarker = "\n... [output truncated] ...\n";

// Standard output, then standard error on a line of its own when there is any.
std::string JoinOutput(std::string_view out, std::string_view err);

// `s` when at most kMaxBashOutput bytes, else its first and last kMaxBashOutput/2 bytes
// around the marker (the cut counts bytes and may split a character).
std::string TruncateMiddle(std::string_view s);

}  // namespace zu::runner
