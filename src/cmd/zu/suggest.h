#pragma once
// "Did you mean …?" for a mistyped command, option or field name.

#include <string>
#include <string_view>
#include <vector>

namespace zu::cmd {

// Edits (insert, delete, replace, swap two neighbours) that turn `a` into `b`.
size_t EditDistance(std::string_view a, std::string_view b);

// The candidates nearest to `typed`, within two edits and fewer edits than `typed` has
// letters (so "x" suggests nothing), in the candidates' order; empty when none is near.
std::vector<std::string> NearestNames(std::string_view typed, const std::vector<std::string>& candidates);

// "did you mean "ls"?" or "did you mean "ls" or "stop"?" for NearestNames, each name shown
// after `prefix` ("--" for options); "" when none is near.
std::string DidYouMean(std::string_view typed, const std::vector<std::string>& candidates,
                       std::string_view prefix = "");

}  // namespace zu::cmd
