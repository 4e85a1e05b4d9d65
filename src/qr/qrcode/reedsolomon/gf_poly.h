#pragma once
// Polynomials over GF(256), coefficients lowest degree first, without high zero terms.

#include <vector>

#include "qr/qrcode/bitset/bitset.h"
#include "qr/qrcode/reedsolomon/gf2_8.h"

namespace zu::qr::qrcode::reedsolomon {

struct gfPoly {
  std::vector<gfElement> term;

  int numTerms() const { return static_cast<int>(term.size()); }
  bool operator==(const gfPoly&) const = default;
};

// The polynomial of whole data codewords, the first codeword as the highest coefficient.
gfPoly newGFPolyFromData(const bitset::Bitset& data);
// term × x^degree.
gfPoly newGFPolyMonomial(gfElement term, int degree);
// The coefficients highest degree first, padded at the front with zero bytes to numTerms.
bitset::Bitset gfPolyData(const gfPoly& p, int numTerms);

gfPoly gfPolyAdd(const gfPoly& a, const gfPoly& b);
gfPoly gfPolyMultiply(const gfPoly& a, const gfPoly& b);
gfPoly gfPolyRemainder(const gfPoly& numerator, const gfPoly& denominator);

}  // namespace zu::qr::qrcode::reedsolomon
