#pragma once
// Polynomials over GF(256), coefficients lowest degree first, without high zero terms.

#include <vector>

#include "qr/qrcode/bitset/bitset.h"
#include "qr/qrcode/reedsolomon/gf2_8.h"

namespace zu::qr::qrcode::reedsolomon {

struct GfPoly {
  std::vector<GfElement> term;

  int NumTerms() const { return static_cast<int>(term.size()); }
  bool operator==(const GfPoly&) const = default;
};

// The polynomial of whole data codewords, the first codeword as the highest coefficient.
GfPoly NewGfPolyFromData(const bitset::Bitset& data);
// term × x^degree.
GfPoly NewGfPolyMonomial(GfElement term, int degree);
// The coefficients highest degree first, padded at the front with zero bytes to numTerms.
bitset::Bitset GfPolyData(const GfPoly& p, int numTerms);

GfPoly GfPolyAdd(const GfPoly& a, const GfPoly& b);
GfPoly GfPolyMultiply(const GfPoly& a, const GfPoly& b);
GfPoly GfPolyRemainder(const GfPoly& numerator, const GfPoly& denominator);

}  // namespace zu::qr::qrcode::reedsolomon
