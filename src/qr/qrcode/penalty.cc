#include "qr/qrcode/penalty.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace zu::qr::qrcode {
namespace {

// The last eleven modules of a line as bits, oldest in bit 10, dark = 1.
constexpr unsigned kWindowMask = 0x7FF;
constexpr unsigned kLightThenFinder = 0b0000'1011101;  // light x4, dark, light, dark x3, light, dark
constexpr unsigned kFinderThenLight = 0b1011101'0000;  // dark, light, dark x3, light, dark, light x4
constexpr unsigned kFinderMask = 0x7F;
constexpr unsigned kFinder = 0b1011101;
// After a score the last eight read dark and the three before light, so the light run just
// used cannot complete a second pattern.
constexpr unsigned kWindowAfterScore = 0b000'11111111;

// The symbol proper twice, by rows and by columns, so that every line the scores walk is
// contiguous: the mask search scores eight symbols per call and this is its hot loop.
struct Lines {
  explicit Lines(const Symbol& s) : n(s.symbolSize) {
    const auto side = static_cast<std::size_t>(n);
    byRow.resize(side * side);
    byColumn.resize(side * side);
    for (std::size_t y = 0; y < side; y++) {
      const std::uint8_t* modules = s.ModuleRow(static_cast<int>(y));
      std::copy(modules, modules + side, byRow.begin() + static_cast<std::ptrdiff_t>(y * side));
      for (std::size_t x = 0; x < side; x++) byColumn[x * side + y] = modules[x];
    }
  }
  const std::uint8_t* Row(int y) const {
    return byRow.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(n);
  }
  const std::uint8_t* Column(int x) const {
    return byColumn.data() + static_cast<std::size_t>(x) * static_cast<std::size_t>(n);
  }

  int n;
  std::vector<std::uint8_t> byRow;
  std::vector<std::uint8_t> byColumn;
};

// A run scores 3 when it reaches five modules and 1 for each module beyond; written without
// branches because on masked data the colour changes about every other module.
int RunsInLine(const std::uint8_t* line, int n) {
  int score = 0;
  int run = 1;
  for (int k = 1; k < n; k++) {
    const int same = line[k] == line[k - 1] ? 1 : 0;
    run = run * same + 1;
    score += (run == 5 ? 3 : 0) + (run > 5 ? 1 : 0);
  }
  return score;
}

int FinderLikeInLine(const std::uint8_t* line, int n) {
  int score = 0;
  unsigned window = 0;  // the line starts as if preceded by light modules
  for (int k = 0; k < n; k++) {
    window = ((window << 1) | line[k]) & kWindowMask;
    if (window == kLightThenFinder || window == kFinderThenLight) {
      score += 40;
      window = kWindowAfterScore;
    }
  }
  // The end of the line counts as light. A score at the last module has reset the window,
  // which then cannot match here, so the last module never scores twice.
  if ((window & kFinderMask) == kFinder) score += 40;
  return score;
}

template <class LineScore>
int OverRowsAndColumns(const Lines& l, LineScore lineScore) {
  int score = 0;
  for (int k = 0; k < l.n; k++) score += lineScore(l.Row(k), l.n) + lineScore(l.Column(k), l.n);
  return score;
}

int Runs(const Lines& l) { return OverRowsAndColumns(l, RunsInLine); }

int FinderLike(const Lines& l) { return OverRowsAndColumns(l, FinderLikeInLine); }

int Blocks(const Lines& l) {
  int score = 0;
  for (int y = 0; y + 1 < l.n; y++) {
    const std::uint8_t* a = l.Row(y);
    const std::uint8_t* b = l.Row(y + 1);
    for (int x = 0; x + 1 < l.n; x++) {
      score += 3 * ((a[x] == a[x + 1]) & (b[x] == b[x + 1]) & (a[x] == b[x]));
    }
  }
  return score;
}

int Balance(const Lines& l) {
  const int numModules = l.n * l.n;
  int numDark = 0;
  for (std::uint8_t m : l.byRow) numDark += m;
  return 10 * (std::abs(numModules / 2 - numDark) / (numModules / 20));
}

}  // namespace

int PenaltyRuns(const Symbol& s) { return Runs(Lines(s)); }

int PenaltyBlocks(const Symbol& s) { return Blocks(Lines(s)); }

int PenaltyFinderLike(const Symbol& s) { return FinderLike(Lines(s)); }

int PenaltyBalance(const Symbol& s) { return Balance(Lines(s)); }

int PenaltyScore(const Symbol& s) {
  const Lines l(s);
  return Runs(l) + Blocks(l) + FinderLike(l) + Balance(l);
}

}  // namespace zu::qr::qrcode
