#pragma once
// Counting and replacing an exact string, with the empty string matching before every
// character (every UTF-8 sequence, an invalid byte counting as one) and at the end.

#include <cstddef>
#include <string>
#include <string_view>

namespace zu::runner {

// Non-overlapping occurrences of `needle` in `text`, scanning from the left; for an empty
// needle, the number of characters plus one.
size_t CountOccurrences(std::string_view text, std::string_view needle);

// `text` with the first occurrence of `needle` (or every one, when `all`) replaced.
std::string ReplaceOccurrences(std::string_view text, std::string_view needle, std::string_view replacement, bool all);

}  // namespace zu::runner
