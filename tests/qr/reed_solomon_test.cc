#include "qr/qrcode/reedsolomon/reed_solomon.h"

#include <gtest/gtest.h>

#include <vector>

#include "qr/qrcode/reedsolomon/gf2_8.h"
#include "qr/qrcode/reedsolomon/gf_poly.h"

namespace zu::qr::qrcode::reedsolomon {
namespace {

bitset::Bitset FromBytes(const std::vector<std::uint8_t>& bytes) {
  bitset::Bitset b;
  b.AppendBytes(bytes);
  return b;
}

std::vector<std::uint8_t> ToBytes(const bitset::Bitset& b) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < b.Len(); i += 8) bytes.push_back(b.ByteAt(i));
  return bytes;
}

TEST(GaloisField, TablesAndInverses) {
  EXPECT_EQ(GfExp(0), 1);
  EXPECT_EQ(GfExp(8), 0x1D);  // x^8 reduced by 0x11D
  EXPECT_EQ(GfExp(255), 1);
  for (int a = 1; a < 256; a++) {
    const auto e = static_cast<GfElement>(a);
    EXPECT_EQ(GfExp(GfLog(e)), e);
    EXPECT_EQ(GfMultiply(e, GfInverse(e)), kGfOne) << a;
    EXPECT_EQ(GfDivide(GfMultiply(e, 0x53), 0x53), e) << a;
  }
  EXPECT_EQ(GfMultiply(0, 0x80), kGfZero);
  // Carry-less product reduced by hand: 0x80 * 2 = x^8 = 0x1D.
  EXPECT_EQ(GfMultiply(0x80, 2), 0x1D);
}

TEST(GaloisField, PolynomialsDropHighZeroTerms) {
  EXPECT_EQ(GfPolyAdd(GfPoly{{1, 2, 3}}, GfPoly{{1, 2, 3}}).NumTerms(), 0);
  EXPECT_EQ(GfPolyAdd(GfPoly{{1, 2}}, GfPoly{{0, 2, 5}}), (GfPoly{{1, 0, 5}}));
  EXPECT_EQ(NewGfPolyMonomial(7, 3), (GfPoly{{0, 0, 0, 7}}));
  // (x + 1)(x + 2) = x^2 + 3x + 2
  EXPECT_EQ(GfPolyMultiply(GfPoly{{1, 1}}, GfPoly{{2, 1}}), (GfPoly{{2, 3, 1}}));
  EXPECT_EQ(GfPolyRemainder(GfPoly{{2, 3, 1}}, GfPoly{{1, 1}}).NumTerms(), 0);
  EXPECT_EQ(ToBytes(GfPolyData(GfPoly{{5, 9}}, 4)), (std::vector<std::uint8_t>{0, 0, 9, 5}));
}

TEST(ReedSolomon, GeneratorOfSevenCodewords) {
  // The standard's generator for 7 codewords, as exponents of 2 from x^7 down:
  // x^7 + a^87 x^6 + a^229 x^5 + a^146 x^4 + a^149 x^3 + a^238 x^2 + a^102 x + a^21.
  const int exponents[] = {21, 102, 238, 149, 146, 229, 87};
  const GfPoly g = RsGeneratorPoly(7);
  ASSERT_EQ(g.NumTerms(), 8);
  for (int i = 0; i < 7; i++) EXPECT_EQ(g.term[static_cast<std::size_t>(i)], GfExp(exponents[i])) << i;
  EXPECT_EQ(g.term[7], kGfOne);
}

struct KnownBlock {
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> ecc;
};

TEST(ReedSolomon, KnownVersionOneBlocks) {
  const KnownBlock cases[] = {
      // "01234567" at 1-M.
      {{0x10, 0x20, 0x0C, 0x56, 0x61, 0x80, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11},
       {0xA5, 0x24, 0xD4, 0xC1, 0xED, 0x36, 0xC7, 0x87, 0x2C, 0x55}},
      // "HELLO WORLD" at 1-M.
      {{0x20, 0x5B, 0x0B, 0x78, 0xD1, 0x72, 0xDC, 0x4D, 0x43, 0x40, 0xEC, 0x11, 0xEC, 0x11, 0xEC, 0x11},
       {0xC4, 0x23, 0x27, 0x77, 0xEB, 0xD7, 0xE7, 0xE2, 0x5D, 0x17}},
  };
  for (const KnownBlock& c : cases) {
    const bitset::Bitset data = FromBytes(c.data);
    const bitset::Bitset encoded = Encode(data, static_cast<int>(c.ecc.size()));
    std::vector<std::uint8_t> expected = c.data;
    expected.insert(expected.end(), c.ecc.begin(), c.ecc.end());
    EXPECT_EQ(ToBytes(encoded), expected);
    EXPECT_EQ(data.Len(), static_cast<int>(c.data.size()) * 8);  // input unchanged
  }
}

// Every codeword polynomial is a multiple of the generator, so it vanishes at 2^0 .. 2^(n-1);
// this holds for any data, including leading zero bytes and zero error-correction codewords.
TEST(ReedSolomon, CodewordsVanishAtTheGeneratorRoots) {
  const std::vector<std::vector<std::uint8_t>> inputs = {
      {0, 0, 0, 1}, {0, 0, 0, 0, 0}, {0xFF, 0xFE, 0x01, 0x80, 0x7F, 0x00, 0x42}, std::vector<std::uint8_t>(123, 0x5A)};
  for (const auto& input : inputs) {
    for (int n : {2, 7, 18, 30}) {
      const std::vector<std::uint8_t> word = ToBytes(Encode(FromBytes(input), n));
      ASSERT_EQ(word.size(), input.size() + static_cast<std::size_t>(n));
      for (int r = 0; r < n; r++) {
        GfElement value = kGfZero;  // Horner, first byte highest
        for (std::uint8_t c : word) value = GfAdd(GfMultiply(value, GfExp(r)), c);
        EXPECT_EQ(value, kGfZero) << "root " << r << " n " << n;
      }
    }
  }
}

TEST(ReedSolomonDeathTest, InternalErrors) {
  EXPECT_DEATH((void)RsGeneratorPoly(1), "degree < 2");
  EXPECT_DEATH((void)GfDivide(3, 0), "Divide by zero");
  EXPECT_DEATH((void)GfInverse(0), "No multiplicative inverse of 0");
  EXPECT_DEATH((void)GfPolyRemainder(GfPoly{{1}}, GfPoly{}), "Remainder by zero");
}

}  // namespace
}  // namespace zu::qr::qrcode::reedsolomon
