#include "cmd/zu/suggest.h"

#include <algorithm>

#include "base/strings.h"

namespace zu::cmd {

namespace {
constexpr size_t kMaxEdits = 2;
}  // namespace

size_t EditDistance(std::string_view a, std::string_view b) {
  // Three rows of the table are enough: a swap looks two rows back.
  std::vector<size_t> before(b.size() + 1), last(b.size() + 1), row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) last[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t replace = last[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({last[j] + 1, row[j - 1] + 1, replace});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) row[j] = std::min(row[j], before[j - 2] + 1);
    }
    std::swap(before, last);
    std::swap(last, row);
  }
  return last[b.size()];
}

std::vector<std::string> NearestNames(std::string_view typed, const std::vector<std::string>& candidates) {
  std::vector<std::string> out;
  size_t best = kMaxEdits + 1;
  for (const std::string& c : candidates) {
    const size_t d = EditDistance(typed, c);
    if (d == 0 || d > kMaxEdits || d >= typed.size() || d > best) continue;
    if (d < best) out.clear();
    best = d;
    if (std::ranges::find(out, c) == out.end()) out.push_back(c);
  }
  return out;
}

std::string DidYouMean(std::string_view typed, const std::vector<std::string>& candidates, std::string_view prefix) {
  const std::vector<std::string> near = NearestNames(typed, candidates);
  if (near.empty()) return "";
  std::vector<std::string> quoted;
  for (const std::string& n : near) quoted.push_back(base::Quote(std::string(prefix) + n));
  return "did you mean " + base::Join(quoted, " or ") + "?";
}

}  // namespace zu::cmd
