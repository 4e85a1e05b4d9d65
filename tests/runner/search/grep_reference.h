#pragma once
// The plain per-line Grep that the fast engine must agree with (tests and fuzzing).

#include <string>
#include <string_view>

#include <re2/re2.h>

#include "base/strings.h"

namespace zu::runner::searchtest {

// The plain algorithm: pass over content with a zero byte or invalid UTF-8, split at every
// "\n", test each line on its own.
inline void ReferenceSearch(const RE2& re, std::string_view name, std::string_view content, std::string& out,
                            size_t& count, size_t limit) {
  if (content.find('\0') != std::string_view::npos || !base::ValidUtf8(content)) return;
  size_t pos = 0;
  for (size_t number = 1; count < limit; ++number) {
    size_t nl = content.find('\n', pos);
    std::string_view line = content.substr(pos, nl == std::string_view::npos ? content.npos : nl - pos);
    if (RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), re)) {
      if (!out.empty()) out += '\n';
      out += std::string(name) + ":" + std::to_string(number) + ":" + std::string(line);
      ++count;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
}

}  // namespace zu::runner::searchtest
