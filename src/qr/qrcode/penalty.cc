#include "qr/qrcode/penalty.h"

#include <cstdlib>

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

template <class ModuleAt>
int runsInLine(int n, ModuleAt at) {
  int score = 0;
  int run = 1;
  for (int k = 1; k <= n; k++) {
    if (k < n && at(k) == at(k - 1)) {
      run++;
      continue;
    }
    if (run >= 5) score += 3 + (run - 5);
    run = 1;
  }
  return score;
}

template <class ModuleAt>
int finderLikeInLine(int n, ModuleAt at) {
  int score = 0;
  unsigned window = 0;  // the line starts as if preceded by light modules
  for (int k = 0; k < n; k++) {
    window = ((window << 1) | (at(k) ? 1U : 0U)) & kWindowMask;
    const bool atEnd = k == n - 1;
    if (window == kLightThenFinder || window == kFinderThenLight || (atEnd && (window & kFinderMask) == kFinder)) {
      score += 40;
      window = kWindowAfterScore;
    }
  }
  return score;
}

// The sum of a line score over every row and every column.
template <class LineScore>
int overRowsAndColumns(const symbol& s, LineScore lineScore) {
  const int n = s.symbolSize;
  int score = 0;
  for (int y = 0; y < n; y++) score += lineScore(n, [&](int x) { return s.get(x, y); });
  for (int x = 0; x < n; x++) score += lineScore(n, [&](int y) { return s.get(x, y); });
  return score;
}

}  // namespace

int penaltyRuns(const symbol& s) {
  return overRowsAndColumns(s, [](int n, auto at) { return runsInLine(n, at); });
}

int penaltyBlocks(const symbol& s) {
  const int n = s.symbolSize;
  int score = 0;
  for (int y = 0; y + 1 < n; y++) {
    for (int x = 0; x + 1 < n; x++) {
      const bool c = s.get(x, y);
      if (s.get(x + 1, y) == c && s.get(x, y + 1) == c && s.get(x + 1, y + 1) == c) score += 3;
    }
  }
  return score;
}

int penaltyFinderLike(const symbol& s) {
  return overRowsAndColumns(s, [](int n, auto at) { return finderLikeInLine(n, at); });
}

int penaltyBalance(const symbol& s) {
  const int n = s.symbolSize;
  const int numModules = n * n;
  int numDark = 0;
  for (int y = 0; y < n; y++) {
    for (int x = 0; x < n; x++) numDark += s.get(x, y) ? 1 : 0;
  }
  return 10 * (std::abs(numModules / 2 - numDark) / (numModules / 20));
}

int penaltyScore(const symbol& s) {
  return penaltyRuns(s) + penaltyBlocks(s) + penaltyFinderLike(s) + penaltyBalance(s);
}

}  // namespace zu::qr::qrcode
