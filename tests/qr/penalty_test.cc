#include "qr/qrcode/penalty.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zu::qr::qrcode {
namespace {

constexpr int kSide = 21;

// A checkerboard has no runs, no 2 x 2 blocks, no finder-like patterns and is balanced.
bool Checker(int x, int y) { return (x + y) % 2 == 0; }

// A 21 x 21 symbol with a quiet zone (which the scores must ignore), filled by f.
template <class F>
Symbol MakeSymbol(F f) {
  Symbol s(kSide, 4);
  for (int y = 0; y < kSide; y++) {
    for (int x = 0; x < kSide; x++) s.Set(x, y, f(x, y));
  }
  return s;
}

// All light except one row, given as '#' dark and '.' light from column 0.
Symbol LightWithRow(const std::string& row) {
  return MakeSymbol([&](int x, int y) { return y == 10 && x < static_cast<int>(row.size()) && row[x] == '#'; });
}

TEST(Penalty, CheckerboardScoresNothing) {
  const Symbol s = MakeSymbol(Checker);
  EXPECT_EQ(PenaltyRuns(s), 0);
  EXPECT_EQ(PenaltyBlocks(s), 0);
  EXPECT_EQ(PenaltyFinderLike(s), 0);
  EXPECT_EQ(PenaltyBalance(s), 0);
  EXPECT_EQ(PenaltyScore(s), 0);
}

// A checkerboard with a dark run along one line from the edge, ended by one light module.
bool WithRun(int along, int across, int line, int length) {
  if (across != line) return Checker(along, across);
  if (along < length) return true;
  if (along == length) return false;
  return Checker(along, across);
}

TEST(Penalty, RunsOfFiveAndMore) {
  struct Case {
    int length;
    int score;
  };
  // The lines crossing the run get at most three modules of one colour in a row, so only
  // the run itself counts.
  const Case cases[] = {{4, 0}, {5, 3}, {6, 4}, {7, 5}, {21, 19}};
  for (const Case& c : cases) {
    const Symbol row = MakeSymbol([&](int x, int y) { return WithRun(x, y, 10, c.length); });
    EXPECT_EQ(PenaltyRuns(row), c.score) << "run of " << c.length << " in a row";
    const Symbol column = MakeSymbol([&](int x, int y) { return WithRun(y, x, 3, c.length); });
    EXPECT_EQ(PenaltyRuns(column), c.score) << "run of " << c.length << " in a column";
  }
  // Every line of an all-light symbol is one run of 21.
  EXPECT_EQ(PenaltyRuns(MakeSymbol([](int, int) { return false; })), 2 * kSide * (3 + 16));
}

TEST(Penalty, BlocksCountOverlappingSquares) {
  // A 2 x 3 dark patch in a checkerboard holds two overlapping 2 x 2 squares.
  const Symbol s = MakeSymbol([](int x, int y) { return (x >= 4 && x < 6 && y >= 4 && y < 7) ? true : Checker(x, y); });
  EXPECT_EQ(PenaltyBlocks(s), 6);
  EXPECT_EQ(PenaltyBlocks(MakeSymbol([](int, int) { return true; })), 20 * 20 * 3);
}

TEST(Penalty, FinderLikePatterns) {
  struct Case {
    std::string row;
    int score;
  };
  const Case cases[] = {
      // Four light modules, then the 1:1:3:1:1 pattern.
      {".....#.###.#", 40},
      // The pattern then four light modules, with dark before so the first form cannot match.
      {"#####.#.###.#....", 40},
      // Light on both sides scores once: the light run used by the first match does not
      // complete the second form.
      {".......#.###.#....", 40},
      // At the start of a line the pattern counts as if light modules came before it.
      {"#.###.#....", 40},
      // At the end of a line the last seven modules alone are enough.
      {"..........#...#.###.#", 40},
      // Both the four light modules and the line's end qualify the last module: one score.
      {"..............#.###.#", 40},
      // Too few light modules on both sides.
      {"#.#.###.#.#", 0},
      // Two separate patterns.
      {"#.###.#....#.###.#", 80},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PenaltyFinderLike(LightWithRow(c.row)), c.score) << c.row;
  }
  // The same pattern down a column.
  const std::string pattern = "....#.###.#....";
  const Symbol column = MakeSymbol([&](int x, int y) { return x == 2 && y < 15 && pattern[y] == '#'; });
  EXPECT_EQ(PenaltyFinderLike(column), 40);
}

TEST(Penalty, BalanceInStepsOfFivePercent) {
  // 441 modules: half is 220, one step is 441 div 20 = 22 modules.
  struct Case {
    int numDark;
    int score;
  };
  const Case cases[] = {{220, 0}, {242, 10}, {241, 0}, {198, 10}, {199, 0}, {0, 100}, {441, 100}};
  for (const Case& c : cases) {
    const Symbol s = MakeSymbol([&](int x, int y) { return y * kSide + x < c.numDark; });
    EXPECT_EQ(PenaltyBalance(s), c.score) << c.numDark;
  }
}

}  // namespace
}  // namespace zu::qr::qrcode
