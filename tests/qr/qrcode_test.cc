/*
 * Checks finished QR symbols from the outside: New turns a text and a recovery level into a
 * symbol, Bitmap draws it, and the tests compare size, borders, format words and mask with values
 * worked out separately. Bitmap grids are indexed row first and carry a border of four light
 * modules unless disableBorder is set, so module (x, y) is found at [y + 4][x + 4]. Both tests
 * that read ChosenMask call Bitmap beforehand. The mask test also rebuilds the candidates through
 * the lower-level padding, block and symbol functions.
 */
#include "qr/qrcode/qrcode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qr/qrcode/codewords.h"
#include "qr/qrcode/penalty.h"
#include "qr/qrcode/regular_symbol.h"

namespace zu::qr::qrcode {
namespace {

using Grid = std::vector<std::vector<bool>>;

TEST(QrCode, EmptyTextHasNoData) {
  auto q = New("", RecoveryLevel::kM);
  // Asserted rather than expected, because error() is read next and needs a failed result.
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().Text(), "no data to encode");
}

// Most texts sit on either side of a capacity limit, so an error of one character or one header
// bit changes the version. At level M, 14 letters take 4 + 8 + 112 = 124 bits and fit version 1,
// while 15 take 132 and need version 2. Digits are packed three to 10 bits, with 7 bits for a
// remaining pair: 20 digits take 4 + 10 + 6 * 10 + 7 = 81 bits.
TEST(QrCode, ChoosesTheSmallestVersionThatHolds) {
  struct Case {
    std::string text;
    RecoveryLevel level;
    int version;
    int numBits;
  };
  const Case cases[] = {
      {std::string(20, 'a'), RecoveryLevel::kM, 2, 172},
      {"01234567890123456789", RecoveryLevel::kM, 1, 81},
      {std::string(14, 'a'), RecoveryLevel::kM, 1, 4 + 8 + 14 * 8},
      {std::string(15, 'a'), RecoveryLevel::kM, 2, 4 + 8 + 15 * 8},
      {std::string(17, 'a'), RecoveryLevel::kL, 1, 4 + 8 + 17 * 8},
      {std::string(7, 'a'), RecoveryLevel::kH, 1, 4 + 8 + 7 * 8},
      // The last of the first range, then the wider count field of the second.
      {std::string(180, 'a'), RecoveryLevel::kM, 9, 4 + 8 + 180 * 8},
      {std::string(181, 'a'), RecoveryLevel::kM, 10, 4 + 16 + 181 * 8},
      {std::string(1059, 'a'), RecoveryLevel::kM, 26, 4 + 16 + 1059 * 8},
      {std::string(1060, 'a'), RecoveryLevel::kM, 27, 4 + 16 + 1060 * 8},
      // Too many bytes for an 8-bit count: the first range fails, the second holds it.
      {std::string(256, 'a'), RecoveryLevel::kL, 10, 4 + 16 + 256 * 8},
      {std::string(2331, 'a'), RecoveryLevel::kM, 40, 4 + 16 + 2331 * 8},
      {std::string(7089, '7'), RecoveryLevel::kL, 40, 4 + 14 + 2363 * 10},
  };
  for (const Case& c : cases) {
    auto q = New(c.text, c.level);
    // The streamed message is evaluated only when the assertion fails, so error() is not called on
    // a result that holds a value.
    ASSERT_TRUE(q) << c.text.size() << ": " << q.error().Text();
    EXPECT_EQ(q->versionNumber, c.version) << c.text.size();
    // The length covers the mode, the count field and the data, but no terminator or padding: 14
    // letters report 124 bits.
    EXPECT_EQ(q->EncodedData().Len(), c.numBits) << c.text.size();
    EXPECT_EQ(q->ChosenVersion().version, c.version);
    EXPECT_EQ(q->content, c.text);
    EXPECT_EQ(q->level, c.level);
  }
}

// The first two texts are one character longer than the longest that fit version 40 in the test
// above, 2331 letters at M and 7089 digits at L.
TEST(QrCode, TooLongForEveryVersion) {
  struct Case {
    std::string text;
    RecoveryLevel level;
    std::string error;
  };
  const Case cases[] = {
      {std::string(2332, 'a'), RecoveryLevel::kM, "content too long to encode"},
      {std::string(7090, '7'), RecoveryLevel::kL, "content too long to encode"},
      // Beyond even the widest count field, so the last kind fails to encode at all.
      {std::string(65536, 'a'), RecoveryLevel::kM, "length too long to be represented"},
  };
  for (const Case& c : cases) {
    auto q = New(c.text, c.level);
    ASSERT_FALSE(q) << c.text.size();
    EXPECT_EQ(q.error().Text(), c.error) << c.text.size();
  }
}

TEST(QrCode, BitmapIsTheSameEveryTime) {
  const std::string text = "https://example.com/device?user_code=ABCD-1234";
  auto first = New(text, RecoveryLevel::kM);
  auto second = New(text, RecoveryLevel::kM);
  ASSERT_TRUE(first && second);
  const Grid grid = first->Bitmap();
  // Four quiet modules on each side add 8 to the symbol's own 17 + 4 * version.
  const int side = 17 + 4 * first->versionNumber + 8;
  ASSERT_EQ(grid.size(), static_cast<std::size_t>(side));
  for (const auto& row : grid) EXPECT_EQ(row.size(), static_cast<std::size_t>(side));
  // A second call on the same object must not see anything left behind by the first, such as
  // padding added to its stored data.
  EXPECT_EQ(first->Bitmap(), grid);
  EXPECT_EQ(second->Bitmap(), grid);
}

TEST(QrCode, QuietZoneIsLightAndCanBeLeftOut) {
  auto q = New("HELLO WORLD", RecoveryLevel::kQ);
  ASSERT_TRUE(q);
  const Grid bordered = q->Bitmap();
  const int side = static_cast<int>(bordered.size());
  for (int y = 0; y < side; y++) {
    for (int x = 0; x < side; x++) {
      if (x < 4 || y < 4 || x >= side - 4 || y >= side - 4) {
        EXPECT_FALSE(bordered[y][x]) << x << "," << y;
      }
    }
  }
  // The flag is changed after a bitmap has already been drawn, so Bitmap must honour its current
  // value on each call.
  q->disableBorder = true;
  const Grid bare = q->Bitmap();
  ASSERT_EQ(static_cast<int>(bare.size()), side - 8);
  for (int y = 0; y < side - 8; y++) {
    // Dropping the border must only crop: bare row y equals bordered row y + 4 without its first
    // and last four modules.
    EXPECT_EQ(bare[y], std::vector<bool>(bordered[y + 4].begin() + 4, bordered[y + 4].end() - 4));
  }
}

// Reads bit i (most significant = count-1) from the modules listed least significant first.
std::uint32_t ReadBits(const Grid& g, const std::vector<std::pair<int, int>>& xy) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < xy.size(); i++) {
    // Pairs are (x, y) but the grid is indexed row first, hence second before first. The + 4 skips
    // the quiet zone, so the grid must have been drawn with its border.
    if (g[xy[i].second + 4][xy[i].first + 4]) value |= 1U << i;
  }
  return value;
}

TEST(QrCode, FormatAndVersionInformationInBothPlaces) {
  // Versions 6 and 7 lie on either side of the point where version information begins.
  for (int version : {1, 6, 7, 21, 40}) {
    // Lower-case letters to the byte capacity of the version at level M.
    const int countBits = version < 10 ? 8 : 16;
    // Filling the version to its last whole byte keeps New from choosing a smaller one. Version 1
    // gives (128 - 4 - 8) / 8 = 14 letters.
    const int length = (GetQrCodeVersion(RecoveryLevel::kM, version).NumDataBits() - 4 - countBits) / 8;
    auto q = New(std::string(static_cast<std::size_t>(length), 'q'), RecoveryLevel::kM);
    ASSERT_TRUE(q);
    ASSERT_EQ(q->versionNumber, version);
    const Grid g = q->Bitmap();
    const int n = 17 + 4 * version;

    std::vector<std::pair<int, int>> first, second;
    // The first copy bends round the top-left finder: down column 8, then left along row 8 to
    // column 0. Row 6 and column 6 are skipped because the timing lines run there.
    for (int i = 0; i <= 5; i++) first.push_back({8, i});
    first.insert(first.end(), {{8, 7}, {8, 8}, {7, 8}});
    for (int i = 9; i <= 14; i++) first.push_back({14 - i, 8});
    // The second copy is split: bits 0 to 7 run left from the right edge in row 8, and bits 8 to
    // 14 run down column 8 from row n - 7 to the bottom. The dark module sits just above that
    // column part, at row n - 8.
    for (int i = 0; i <= 7; i++) second.push_back({n - 1 - i, 8});
    for (int i = 8; i <= 14; i++) second.push_back({8, n - 15 + i});
    const std::uint32_t format = FormatInfo(RecoveryLevel::kM, q->ChosenMask());
    EXPECT_EQ(ReadBits(g, first), format) << version;
    EXPECT_EQ(ReadBits(g, second), format) << version;
    EXPECT_TRUE(g[n - 8 + 4][8 + 4]) << "dark module, version " << version;

    if (version < 7) continue;
    std::vector<std::pair<int, int>> topRight, bottomLeft;
    // Each copy is a block of 3 by 6 modules, and the two mirror each other across the diagonal.
    // In version 7, n is 45, so bit 4 lies at column 35, row 1 in the top right and at column 1,
    // row 35 in the bottom left.
    for (int i = 0; i < 18; i++) {
      topRight.push_back({n - 11 + i % 3, i / 3});
      bottomLeft.push_back({i / 3, n - 11 + i % 3});
    }
    EXPECT_EQ(ReadBits(g, topRight), VersionInfo(version)) << version;
    EXPECT_EQ(ReadBits(g, bottomLeft), VersionInfo(version)) << version;
  }
}

// The mask is the first of the lowest penalties. Among many texts some have a tie at the
// lowest penalty; those show that the lower mask number wins.
TEST(QrCode, LowestPenaltyWinsAndTiesGoToTheLowerMask) {
  int ties = 0;
  for (int i = 0; i < 400; i++) {
    const std::string text = "zu-" + std::to_string(i * 7919);
    auto q = New(text, RecoveryLevel::kM);
    ASSERT_TRUE(q);
    (void)q->Bitmap();

    const QrCodeVersion& v = q->ChosenVersion();
    // Terminator and padding are appended in place, so they go into a copy and leave the symbol's
    // own data as it was.
    bitset::Bitset bits = q->EncodedData().Clone();
    AddTerminatorBits(v.NumDataBits(), bits);
    AddPadding(v.NumDataBits(), bits);
    const bitset::Bitset stream = EncodeBlocks(v, bits);
    std::vector<int> penalties;
    for (int m = 0; m < 8; m++) penalties.push_back(PenaltyScore(BuildRegularSymbol(v, m, stream, true)));
    // min_element returns the first of equal minima, so if masks 2 and 5 share the lowest penalty
    // the expected mask is 2.
    const auto lowest = std::min_element(penalties.begin(), penalties.end());
    EXPECT_EQ(q->ChosenMask(), lowest - penalties.begin()) << text;
    if (std::count(penalties.begin(), penalties.end(), *lowest) > 1) ties++;
  }
  // Without at least one tie the loop would pass whichever way ties were settled.
  EXPECT_GT(ties, 0);
}

TEST(QrCodeDeathTest, InternalConsistencyChecks) {
  EXPECT_DEATH((void)MaskCondition(8, 0, 0), "Invalid maskPattern 8");
  // A version-1 symbol has 208 data modules; without data they all stay empty.
  EXPECT_DEATH((void)BuildRegularSymbol(GetQrCodeVersion(RecoveryLevel::kM, 1), 0, bitset::Bitset(), true),
               "bug: numEmptyModules is 208 \\(expected 0\\) \\(version=1\\)");
  // A capacity that is no whole number of codewords cannot be met by padding.
  bitset::Bitset bits;
  // Five bits are first filled up to one codeword of 8. The 5 bits still wanted are less than a
  // codeword, so the length stops at 8.
  bits.AppendNumBools(5, true);
  EXPECT_DEATH(AddPadding(13, bits), "BUG: got len 8, expected 13");
}

}  // namespace
}  // namespace zu::qr::qrcode
