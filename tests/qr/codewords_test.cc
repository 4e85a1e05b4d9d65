/*
 * Checks the steps that turn encoded data bits into the final QR codeword stream. The order
 * matters: the terminator comes first, then padding up to the data capacity, then EncodeBlocks,
 * which splits the data into blocks, adds error correction and interleaves the result. Expected
 * values are fixed bytes or are rebuilt here by hand.
 */
#include "qr/qrcode/codewords.h"

#include <gtest/gtest.h>

#include <vector>

#include "qr/qrcode/encoder.h"
#include "qr/qrcode/reedsolomon/reed_solomon.h"

namespace zu::qr::qrcode {
namespace {

// from and to count bytes, not bits. A negative to means all whole bytes, so a trailing partial
// byte is left out.
std::vector<std::uint8_t> ToBytes(const bitset::Bitset& b, int from = 0, int to = -1) {
  if (to < 0) to = b.Len() / 8;
  std::vector<std::uint8_t> bytes;
  for (int i = from; i < to; i++) bytes.push_back(b.ByteAt(i * 8));
  return bytes;
}

TEST(Codewords, TerminatorShortensNearCapacity) {
  struct Case {
    int len, capacity, expected;
  };
  // The terminator is four zeros or whatever room is left: 10 grows to 14, 126 gets two bits, and
  // 128 gets none.
  const Case cases[] = {{10, 128, 14},   {124, 128, 128}, {125, 128, 128},
                        {126, 128, 128}, {127, 128, 128}, {128, 128, 128}};
  for (const Case& c : cases) {
    bitset::Bitset b;
    b.AppendNumBools(c.len, true);
    AddTerminatorBits(c.capacity, b);
    EXPECT_EQ(b.Len(), c.expected) << c.len;
    for (int i = c.len; i < b.Len(); i++) EXPECT_FALSE(b.At(i));
  }
}

TEST(Codewords, PaddingFillsByteBoundaryThenAlternatesFromEc) {
  bitset::Bitset b;
  b.AppendNumBools(13, true);
  // Thirteen ones take three zeros to reach 16 bits (0xFF, 0xF8); six pad bytes then fill up to
  // 64.
  AddPadding(64, b);
  ASSERT_EQ(b.Len(), 64);
  EXPECT_EQ(ToBytes(b), (std::vector<std::uint8_t>{0xFF, 0xF8, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11}));

  // Full already: nothing is added, not even the byte-boundary zeros.
  bitset::Bitset full;
  full.AppendNumBools(64, true);
  AddPadding(64, full);
  EXPECT_EQ(full.Len(), 64);
}

TEST(Codewords, DataCodewordsOfAKnownText) {
  DataEncoder e(DataEncoderType::kDataEncoderType1To9);
  auto bits = e.Encode("01234567");
  ASSERT_TRUE(bits);
  const QrCodeVersion& v = GetQrCodeVersion(RecoveryLevel::kM, 1);
  // The text takes 4+10+27 = 41 bits. The terminator makes 45, zeros complete six bytes at 48, and
  // ten pad bytes reach the 16 data codewords.
  AddTerminatorBits(v.NumDataBits(), *bits);
  AddPadding(v.NumDataBits(), *bits);
  EXPECT_EQ(ToBytes(*bits), (std::vector<std::uint8_t>{0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11, 0xEC, 0x11, 0xEC,
                                                       0x11, 0xEC, 0x11, 0xEC, 0x11}));

  const bitset::Bitset stream = EncodeBlocks(v, *bits);
  EXPECT_EQ(stream.Len(), 26 * 8);
  EXPECT_EQ(ToBytes(stream, 16),
            (std::vector<std::uint8_t>{0xA5, 0x24, 0xD4, 0xC1, 0xED, 0x36, 0xC7, 0x87, 0x2C, 0x55}));
}

TEST(Codewords, BlocksInterleaveByCodewordIndex) {
  // 5-Q: two blocks of 15 data codewords, then two of 16, each with 18 error-correction
  // codewords; seven remainder bits.
  const QrCodeVersion& v = GetQrCodeVersion(RecoveryLevel::kQ, 5);
  bitset::Bitset data;
  // Each byte's value is its own index, so its place in the stream shows which block and position
  // it came from.
  for (int i = 0; i < 62; i++) data.AppendByte(static_cast<std::uint8_t>(i), 8);
  const bitset::Bitset stream = EncodeBlocks(v, data);
  ASSERT_EQ(stream.Len(), 134 * 8 + 7);

  const int starts[] = {0, 15, 30, 46};
  const int lengths[] = {15, 15, 16, 16};
  std::vector<std::uint8_t> expectedData;
  for (int i = 0; i < 16; i++) {
    for (int b = 0; b < 4; b++) {
      // The two short blocks have no sixteenth codeword, so the last round yields only 45 and 61,
      // while the first yields 0, 15, 30, 46.
      if (i < lengths[b]) expectedData.push_back(static_cast<std::uint8_t>(starts[b] + i));
    }
  }
  EXPECT_EQ(ToBytes(stream, 0, 62), expectedData);

  std::vector<std::vector<std::uint8_t>> ecc;
  for (int b = 0; b < 4; b++) {
    // Substr takes bit offsets, hence the factor 8. Encode returns the data followed by its error
    // correction, so reading from byte lengths[b] keeps only the latter.
    const bitset::Bitset withEcc = reedsolomon::Encode(data.Substr(starts[b] * 8, (starts[b] + lengths[b]) * 8), 18);
    ecc.push_back(ToBytes(withEcc, lengths[b]));
  }
  std::vector<std::uint8_t> expectedEcc;
  for (int i = 0; i < 18; i++) {
    for (int b = 0; b < 4; b++) expectedEcc.push_back(ecc[static_cast<std::size_t>(b)][static_cast<std::size_t>(i)]);
  }
  EXPECT_EQ(ToBytes(stream, 62, 134), expectedEcc);
  for (int i = 134 * 8; i < stream.Len(); i++) EXPECT_FALSE(stream.At(i));
}

}  // namespace
}  // namespace zu::qr::qrcode
