#include <algorithm>
#include <string_view>

#include "runner/search/walk.h"

namespace zu::runner {

// The file holds part of a file's next content and is gone or renamed a moment later, so a
// search that listed it would report a file that never existed. A user's own file of that
// shape is hidden too; the shape is rare enough to accept that.
bool IsWriteInProgressName(std::string_view name) {
  constexpr std::string_view kPrefix = ".tmp-";
  constexpr size_t kMinRandom = 6;
  if (name.size() < kPrefix.size() + kMinRandom || !name.starts_with(kPrefix)) return false;
  return std::all_of(name.begin() + kPrefix.size(), name.end(),
                     [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); });
}

}  // namespace zu::runner
