/*
 * Computes a block's error correction as the remainder of its data polynomial, first multiplied by
 * x^numEcBytes, divided by the generator, and appends it to a copy of the data.
 */
#include "qr/qrcode/reedsolomon/reed_solomon.h"

#include "base/error.h"

namespace zu::qr::qrcode::reedsolomon {

bitset::Bitset Encode(const bitset::Bitset& data, int numEcBytes) {
  const GfPoly ecPoly = GfPolyRemainder(GfPolyMultiply(NewGfPolyFromData(data), NewGfPolyMonomial(kGfOne, numEcBytes)),
                                        RsGeneratorPoly(numEcBytes));
  bitset::Bitset result = data.Clone();
  result.Append(GfPolyData(ecPoly, numEcBytes));
  return result;
}

GfPoly RsGeneratorPoly(int degree) {
  if (degree < 2) base::Panic("degree < 2");
  GfPoly generator{{kGfOne}};
  for (int i = 0; i < degree; i++) {
    // Lowest degree first, so this factor is 2^i + x.
    generator = GfPolyMultiply(generator, GfPoly{{GfExp(i), kGfOne}});
  }
  return generator;
}

}  // namespace zu::qr::qrcode::reedsolomon
