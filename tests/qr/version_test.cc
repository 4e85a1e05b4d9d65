#include "qr/qrcode/version.h"

#include <gtest/gtest.h>

#include <bit>

namespace zu::qr::qrcode {
namespace {

// Modules left for data once the function patterns are placed, counted from the layout:
// finders with separators, timing lines, format information and the dark module, alignment
// patterns (those on a timing line share five modules with it), version information.
int DataModules(int version) {
  const int size = 17 + 4 * version;
  int modules = size * size - 3 * 64 - 2 * (size - 16) - 31;
  if (version >= 2) {
    const int n = version / 7 + 2;
    modules -= 25 * (n * n - 3) - 10 * (n - 2);
  }
  if (version >= 7) modules -= 36;
  return modules;
}

TEST(VersionTable, RowsFillTheSymbolExactly) {
  const auto& table = VersionTable();
  ASSERT_EQ(table.size(), 160U);
  const RecoveryLevel levels[] = {RecoveryLevel::kL, RecoveryLevel::kM, RecoveryLevel::kQ, RecoveryLevel::kH};
  for (std::size_t i = 0; i < table.size(); i++) {
    const QrCodeVersion& v = table[i];
    EXPECT_EQ(v.version, static_cast<int>(i / 4) + 1);
    EXPECT_EQ(v.level, levels[i % 4]);
    EXPECT_EQ(&GetQrCodeVersion(v.level, v.version), &v);
    int codewords = 0;
    for (const Block& g : v.block) codewords += g.numBlocks * g.numCodewords;
    EXPECT_EQ(codewords * 8 + v.numRemainderBits, DataModules(v.version)) << "version " << v.version;
    // Within a row the error-correction codewords per block are the same in every group.
    for (const Block& g : v.block) {
      EXPECT_EQ(g.numCodewords - g.numDataCodewords, v.block[0].numCodewords - v.block[0].numDataCodewords);
    }
    const auto kind = v.version <= 9    ? DataEncoderType::kDataEncoderType1To9
                      : v.version <= 26 ? DataEncoderType::kDataEncoderType10To26
                                        : DataEncoderType::kDataEncoderType27To40;
    EXPECT_EQ(v.dataEncoderType, kind);
  }
}

TEST(VersionTable, ByteCapacityAtLevelM) {
  // The standard's byte-mode capacities at level M, versions 1 to 40.
  const int capacity[] = {14,   26,   42,   62,   84,   106,  122,  152,  180,  213,  251,  287,  331,  362,
                          412,  450,  504,  560,  624,  666,  711,  779,  857,  911,  997,  1059, 1125, 1190,
                          1264, 1370, 1452, 1538, 1628, 1722, 1809, 1911, 1989, 2099, 2213, 2331};
  for (int version = 1; version <= 40; version++) {
    const int countBits = version < 10 ? 8 : 16;
    EXPECT_EQ((GetQrCodeVersion(RecoveryLevel::kM, version).NumDataBits() - 4 - countBits) / 8, capacity[version - 1])
        << "version " << version;
  }
}

// Remainder of a polynomial over GF(2) by a generator.
std::uint32_t PolyMod(std::uint32_t value, std::uint32_t generator) {
  const int degree = std::bit_width(generator) - 1;
  for (int bit = std::bit_width(value) - 1; bit >= degree; bit--) {
    if ((value >> bit) & 1U) value ^= generator << (bit - degree);
  }
  return value;
}

TEST(VersionTable, FormatWordsAreTheMaskedBchCodes) {
  struct Level {
    RecoveryLevel level;
    std::uint32_t bits;
  };
  const Level levels[] = {
      {RecoveryLevel::kL, 0b01}, {RecoveryLevel::kM, 0b00}, {RecoveryLevel::kQ, 0b11}, {RecoveryLevel::kH, 0b10}};
  for (const Level& l : levels) {
    for (int mask = 0; mask < 8; mask++) {
      const std::uint32_t word = FormatInfo(l.level, mask) ^ 0b101010000010010U;
      EXPECT_EQ(word >> 10, (l.bits << 3) | static_cast<std::uint32_t>(mask));
      EXPECT_EQ(PolyMod(word, 0b10100110111), 0U);
    }
  }
  EXPECT_EQ(FormatInfo(RecoveryLevel::kM, 0), 0x5412);
  EXPECT_DEATH((void)FormatInfo(RecoveryLevel::kM, 8), "Invalid maskPattern 8");
  EXPECT_DEATH((void)FormatInfo(static_cast<RecoveryLevel>(4), 0), "Invalid level 4");
}

TEST(VersionTable, VersionWordsAreTheBchCodes) {
  for (int version = 7; version <= 40; version++) {
    const std::uint32_t word = VersionInfo(version);
    EXPECT_EQ(word >> 12, static_cast<std::uint32_t>(version));
    EXPECT_EQ(PolyMod(word, 0b1111100100101), 0U) << version;
  }
}

TEST(VersionTable, AlignmentCentresSpanTheSymbolEvenly) {
  EXPECT_TRUE(AlignmentPatternCenters(1).empty());
  for (int version = 2; version <= 40; version++) {
    const auto centres = AlignmentPatternCenters(version);
    ASSERT_EQ(centres.size(), static_cast<std::size_t>(version / 7 + 2)) << version;
    EXPECT_EQ(centres.front(), 6);
    EXPECT_EQ(centres.back(), 17 + 4 * version - 7);
    // Equal even steps from the far end; only the first step may differ.
    const int step = centres[centres.size() - 1] - centres[centres.size() - 2];
    EXPECT_EQ(step % 2, 0);
    for (std::size_t i = 2; i < centres.size(); i++) EXPECT_EQ(centres[i] - centres[i - 1], step) << version;
  }
}

}  // namespace
}  // namespace zu::qr::qrcode
