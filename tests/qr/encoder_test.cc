#include "qr/qrcode/encoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zu::qr::qrcode {
namespace {

constexpr auto kType1To9 = DataEncoderType::kDataEncoderType1To9;

std::string Bits(const bitset::Bitset& b) {
  std::string s;
  for (int i = 0; i < b.Len(); i++) s += b.At(i) ? '1' : '0';
  return s;
}

struct SegmentCase {
  std::string text;
  std::vector<DataMode> modes;  // of the encoded segments, in order
  int numBits;
};

TEST(DataEncoder, ChoosesSegmentsAndMergesWhereShorter) {
  const SegmentCase cases[] = {
      // Digits inside letters cost more as their own segment.
      {"ABC123DEF", {DataMode::kAlphanumeric}, 63},
      {"ab12cd", {DataMode::kByte}, 60},
      // Ten digits are worth their own segment: 120 bits beat 140 for one byte segment.
      {"abc1234567890def", {DataMode::kByte, DataMode::kNumeric, DataMode::kByte}, 120},
      {"aaaaaaaaaaaaaaaaaaaa", {DataMode::kByte}, 172},
      {"01234567890123456789", {DataMode::kNumeric}, 81},
      {"HELLO WORLD", {DataMode::kAlphanumeric}, 74},
      // A multi-byte UTF-8 character is bytes, like lower-case letters.
      {"\xC3\xA9t\xC3\xA9", {DataMode::kByte}, 4 + 8 + 5 * 8},
      // A byte run is never absorbed into the lower class before it.
      {"0123456789a", {DataMode::kNumeric, DataMode::kByte}, (4 + 10 + 34) + (4 + 8 + 8)},
  };
  for (const SegmentCase& c : cases) {
    DataEncoder e(kType1To9);
    auto encoded = e.Encode(c.text);
    ASSERT_TRUE(encoded) << c.text << ": " << encoded.error().Text();
    EXPECT_EQ(encoded->Len(), c.numBits) << c.text;
    std::vector<DataMode> modes;
    for (const Segment& s : e.optimised) modes.push_back(s.mode);
    EXPECT_EQ(modes, c.modes) << c.text;
  }
}

TEST(DataEncoder, RawSegmentsAreMaximalRunsOfOneClass) {
  DataEncoder e(kType1To9);
  ASSERT_TRUE(e.Encode("AB12cd $:x"));
  std::vector<std::string> runs;
  for (const Segment& s : e.actual) runs.push_back(s.data);
  EXPECT_EQ(runs, (std::vector<std::string>{"AB", "12", "cd", " $:", "x"}));
}

TEST(DataEncoder, EqualLengthsChooseTheSingleSegment) {
  // "123a": numeric (24 bits) then byte (20 bits) is 44 bits, one byte segment also 44.
  DataEncoder e(kType1To9);
  auto encoded = e.Encode("123a");
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->Len(), 44);
  ASSERT_EQ(e.optimised.size(), 1U);
  EXPECT_EQ(e.optimised[0].mode, DataMode::kByte);
  EXPECT_EQ(e.optimised[0].data, "123a");

  // One digit more and the numeric segment pays off: 28 + 20 < 52.
  ASSERT_TRUE(e.Encode("1234a"));
  EXPECT_EQ(e.optimised.size(), 2U);
}

TEST(DataEncoder, BitStreamLayout) {
  DataEncoder e(kType1To9);
  auto numeric = e.Encode("01234567");
  ASSERT_TRUE(numeric);
  // mode 0001, count 8 in 10 bits, 012 -> 12, 345 -> 345, 67 -> 67 in 7 bits.
  EXPECT_EQ(Bits(*numeric),
            "0001"
            "0000001000"
            "0000001100"
            "0101011001"
            "1000011");

  auto alnum = e.Encode("AC-4");
  ASSERT_TRUE(alnum);
  // mode 0010, count 4 in 9 bits, A,C = 10*45+12 = 462; -,4 = 41*45+4 = 1849.
  EXPECT_EQ(Bits(*alnum),
            "0010"
            "000000100"
            "00111001110"
            "11100111001");

  auto oddAlnum = e.Encode("AC-");
  ASSERT_TRUE(oddAlnum);
  EXPECT_EQ(Bits(*oddAlnum).substr(4 + 9 + 11), "101001");  // "-" alone in 6 bits

  DataEncoder wide(DataEncoderType::kDataEncoderType10To26);
  auto byte = wide.Encode("a");
  ASSERT_TRUE(byte);
  EXPECT_EQ(Bits(*byte),
            "0100"
            "0000000000000001"
            "01100001");
}

TEST(DataEncoder, CountFieldWidthsPerKind) {
  struct Widths {
    DataEncoderType type;
    int numeric, alphanumeric, byte;
  };
  const Widths cases[] = {
      {DataEncoderType::kDataEncoderType1To9, 10, 9, 8},
      {DataEncoderType::kDataEncoderType10To26, 12, 11, 16},
      {DataEncoderType::kDataEncoderType27To40, 14, 13, 16},
  };
  for (const Widths& c : cases) {
    DataEncoder e(c.type);
    EXPECT_EQ(e.CharCountBits(DataMode::kNumeric), c.numeric);
    EXPECT_EQ(e.CharCountBits(DataMode::kAlphanumeric), c.alphanumeric);
    EXPECT_EQ(e.CharCountBits(DataMode::kByte), c.byte);
  }
}

TEST(DataEncoder, Failures) {
  DataEncoder e(kType1To9);
  auto empty = e.Encode("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().Text(), "no data to encode");

  // 255 bytes fit an 8-bit count, 256 do not.
  EXPECT_TRUE(e.Encode(std::string(255, 'a')));
  auto tooLong = e.Encode(std::string(256, 'a'));
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().Text(), "length too long to be represented");

  auto none = e.EncodedLength(DataMode::kNone, 1);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "mode not supported");

  EXPECT_DEATH((void)e.CharCountBits(DataMode::kNone), "Unknown data mode");
  EXPECT_DEATH(DataEncoder(static_cast<DataEncoderType>(3)), "Unknown dataEncoderType");
}

TEST(DataEncoder, AlphanumericValues) {
  const std::string chars = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ $%*+-./:";
  for (std::size_t i = 0; i < chars.size(); i++) {
    EXPECT_EQ(EncodeAlphanumericCharacter(static_cast<unsigned char>(chars[i])), static_cast<int>(i)) << chars[i];
  }
  EXPECT_DEATH((void)EncodeAlphanumericCharacter('a'),
               "encodeAlphanumericCharacter\\(\\) with non alphanumeric char 97.");
}

}  // namespace
}  // namespace zu::qr::qrcode
