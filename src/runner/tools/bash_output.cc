#include "runner/tools/bash_output.h"

namespace zu::runner {

std::string JoinOutput(std::string_view out, std::string_view err) {
  std::string text(out);
  if (!err.empty()) {
    if (!text.empty() && text.back() != '\n') text += '\n';
    text.append(err);
  }
  return text;
}

std::string TruncateMiddle(std::string_view s) {
  if (s.size() <= kMaxBashOutput) return std::string(s);
  constexpr size_t kHalf = kMaxBashOutput / 2;
  std::string out;
  out.reserve(kMaxBashOutput + kTruncationMarker.size());
  out.append(s.substr(0, kHalf));
  out.append(kTruncationMarker);
  out.append(s.substr(s.size() - kHalf));
  return out;
}

}  // namespace zu::runner
