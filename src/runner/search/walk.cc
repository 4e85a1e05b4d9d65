#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>
#include <thread>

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

void FileFindings::AddLine(std::string_view line) {
  if (!text.empty()) text += '\n';
  text.append(line);
  lineEnds.push_back(text.size());
}

WalkThreads SearchWalkThreads() {
  // Past this many, threads mostly wait on each other in the kernel's file table and
  // directory locks.
  constexpr unsigned kMaxThreads = 8;
  // A tree this small is searched in a few milliseconds; starting threads would not pay.
  constexpr size_t kSmallTreeFiles = 128;
  if (const char* forced = std::getenv("ZU_SEARCH_THREADS"); forced != nullptr && *forced != '\0') {
    std::string_view s = forced;
    unsigned n = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
    if (ec == std::errc() && end == s.data() + s.size() && n > 0) return {std::min(n, 64U), 0};
  }
  unsigned cores = std::thread::hardware_concurrency();
  return {std::clamp(cores, 1U, kMaxThreads), kSmallTreeFiles};
}

}  // namespace zu::runner
