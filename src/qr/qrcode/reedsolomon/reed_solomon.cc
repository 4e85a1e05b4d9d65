#include "qr/qrcode/reedsolomon/reed_solomon.h"

#include "base/error.h"

namespace zu::qr::qrcode::reedsolomon {

bitset::Bitset Encode(const bitset::Bitset& data, int numECBytes) {
  const gfPoly ecPoly =
      gfPolyRemainder(gfPolyMultiply(newGFPolyFromData(data), newGFPolyMonomial(gfOne, numECBytes)),
                      rsGeneratorPoly(numECBytes));
  bitset::Bitset result = data.Clone();
  result.Append(gfPolyData(ecPoly, numECBytes));
  return result;
}

gfPoly rsGeneratorPoly(int degree) {
  if (degree < 2) base::Panic("degree < 2");
  gfPoly generator{{gfOne}};
  for (int i = 0; i < degree; i++) {
    generator = gfPolyMultiply(generator, gfPoly{{gfExp(i), gfOne}});
  }
  return generator;
}

}  // namespace zu::qr::qrcode::reedsolomon
