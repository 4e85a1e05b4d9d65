/*
 * Exercises the bit sequence used to build QR data: appending from several sources, slicing,
 * cloning, reading bytes at arbitrary offsets, and the fatal range checks. Most expectations
 * render the bits as a string of 0 and 1, so bit order and length are checked together.
 */
#include "qr/qrcode/bitset/bitset.h"

#include <gtest/gtest.h>

#include <string>

namespace zu::qr::qrcode::bitset {
namespace {

std::string Bits(const Bitset& b) {
  std::string s;
  for (int i = 0; i < b.Len(); i++) s += b.At(i) ? '1' : '0';
  return s;
}

TEST(Bitset, AppendsMostSignificantBitFirst) {
  Bitset b = New({true, false});
  b.AppendByte(0b101, 3);
  // A width selects the low bits of the value: 0x1F0 in 9 bits is 111110000.
  b.AppendUint32(0x1F0, 9);
  const std::uint8_t bytes[] = {0xA5, 0x01};
  b.AppendBytes(bytes);
  b.AppendNumBools(3, true);
  b.AppendBools({false, true});
  // A width of zero is valid and adds nothing, so the total stays 2+3+9+16+3+2 = 35.
  b.AppendByte(0xFF, 0);
  EXPECT_EQ(Bits(b),
            "10"
            "101"
            "111110000"
            "10100101"
            "00000001"
            "111"
            "01");
  EXPECT_EQ(b.Len(), 35);
}

TEST(Bitset, GrowsAcrossManyAppendsWithoutLosingBits) {
  Bitset b;
  std::string expected;
  for (int i = 0; i < 1000; i++) {
    // True for every third i, a pattern that never lines up with byte boundaries, so a misplaced
    // bit shows up.
    const bool bit = (i * 7) % 3 == 0;
    b.AppendBools({bit});
    expected += bit ? '1' : '0';
  }
  EXPECT_EQ(Bits(b), expected);
}

TEST(Bitset, SubstrCloneAndAppend) {
  const Bitset b = New({true, true, false, true, false, false, true});
  // The end is exclusive: bits 1 to 4 of 1101001 are 1010, and equal bounds give an empty set.
  EXPECT_EQ(Bits(b.Substr(1, 5)), "1010");
  EXPECT_EQ(b.Substr(3, 3).Len(), 0);
  EXPECT_EQ(Bits(b.Substr(0, 7)), "1101001");

  Bitset c = b.Clone();
  c.AppendBools({true});
  EXPECT_EQ(b.Len(), 7);  // the clone is independent
  c.Append(b);
  EXPECT_EQ(Bits(c),
            "11010011"
            "1101001");
  EXPECT_EQ(c.Substr(8, 15), b);
  EXPECT_FALSE(c == b);
}

TEST(Bitset, ByteAtRightAlignsNearTheEnd) {
  Bitset b;
  b.AppendByte(0xC3, 8);
  b.AppendByte(0b101, 3);
  EXPECT_EQ(b.ByteAt(0), 0xC3);
  EXPECT_EQ(b.ByteAt(2), 0x0E);   // 0000 1110
  EXPECT_EQ(b.ByteAt(4), 0x1D);   // seven bits left: 001 1101
  EXPECT_EQ(b.ByteAt(8), 0b101);  // only three bits left
  EXPECT_EQ(b.ByteAt(10), 0b1);
}

TEST(BitsetDeathTest, RefusalsStopTheProgram) {
  const Bitset b = New({true, false, true});
  // EXPECT_DEATH runs each statement in a child process, so b and c stay unchanged here.
  EXPECT_DEATH((void)b.Substr(2, 1), "Out of range start=2 end=1 numBits=3");
  EXPECT_DEATH((void)b.Substr(0, 4), "Out of range start=0 end=4 numBits=3");
  EXPECT_DEATH((void)b.At(3), "Index 3 out of range");
  EXPECT_DEATH((void)b.ByteAt(-1), "Index -1 out of range");
  Bitset c;
  EXPECT_DEATH(c.AppendByte(1, 9), "numBits 9 out of range 0-8");
  EXPECT_DEATH(c.AppendUint32(1, 33), "numBits 33 out of range 0-32");
}

}  // namespace
}  // namespace zu::qr::qrcode::bitset
