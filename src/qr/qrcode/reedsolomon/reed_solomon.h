#pragma once
// Reed-Solomon error-correction codewords for one block of a QR symbol.

#include "qr/qrcode/bitset/bitset.h"
#include "qr/qrcode/reedsolomon/gf_poly.h"

namespace zu::qr::qrcode::reedsolomon {

// The data bits (whole codewords) followed by numEcBytes error-correction codewords.
bitset::Bitset Encode(const bitset::Bitset& data, int numEcBytes);

// The product of (x + 2^i) for i in 0..degree-1.
GfPoly RsGeneratorPoly(int degree);

}  // namespace zu::qr::qrcode::reedsolomon
