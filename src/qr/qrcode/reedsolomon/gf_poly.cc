#include "qr/qrcode/reedsolomon/gf_poly.h"

#include <algorithm>
#include <cstddef>

#include "base/error.h"

namespace zu::qr::qrcode::reedsolomon {
namespace {

void normalise(gfPoly& p) {
  while (!p.term.empty() && p.term.back() == gfZero) p.term.pop_back();
}

}  // namespace

gfPoly newGFPolyFromData(const bitset::Bitset& data) {
  const int numBytes = data.Len() / 8;
  gfPoly p;
  p.term.resize(static_cast<std::size_t>(numBytes));
  for (int i = 0; i < numBytes; i++) {
    p.term[static_cast<std::size_t>(numBytes - 1 - i)] = data.ByteAt(i * 8);
  }
  normalise(p);
  return p;
}

gfPoly newGFPolyMonomial(gfElement term, int degree) {
  gfPoly p;
  if (term == gfZero) return p;
  p.term.assign(static_cast<std::size_t>(degree) + 1, gfZero);
  p.term.back() = term;
  return p;
}

bitset::Bitset gfPolyData(const gfPoly& p, int numTerms) {
  bitset::Bitset result;
  result.AppendNumBools((numTerms - p.numTerms()) * 8, false);
  for (int i = p.numTerms() - 1; i >= 0; i--) result.AppendByte(p.term[static_cast<std::size_t>(i)], 8);
  return result;
}

gfPoly gfPolyAdd(const gfPoly& a, const gfPoly& b) {
  gfPoly sum;
  sum.term.resize(std::max(a.term.size(), b.term.size()), gfZero);
  for (std::size_t i = 0; i < a.term.size(); i++) sum.term[i] = a.term[i];
  for (std::size_t i = 0; i < b.term.size(); i++) sum.term[i] = gfAdd(sum.term[i], b.term[i]);
  normalise(sum);
  return sum;
}

gfPoly gfPolyMultiply(const gfPoly& a, const gfPoly& b) {
  gfPoly product;
  if (a.term.empty() || b.term.empty()) return product;
  product.term.assign(a.term.size() + b.term.size() - 1, gfZero);
  for (std::size_t i = 0; i < a.term.size(); i++) {
    for (std::size_t j = 0; j < b.term.size(); j++) {
      product.term[i + j] = gfAdd(product.term[i + j], gfMultiply(a.term[i], b.term[j]));
    }
  }
  normalise(product);
  return product;
}

// Long division in place: each step cancels the highest remaining term, so no quotient
// polynomial is built.
gfPoly gfPolyRemainder(const gfPoly& numerator, const gfPoly& denominator) {
  if (denominator.term.empty()) base::Panic("Remainder by zero");
  gfPoly remainder = numerator;
  const std::size_t divisorDegree = denominator.term.size() - 1;
  const gfElement lead = denominator.term.back();
  while (remainder.term.size() > divisorDegree) {
    const std::size_t shift = remainder.term.size() - 1 - divisorDegree;
    const gfElement factor = gfDivide(remainder.term.back(), lead);
    for (std::size_t i = 0; i <= divisorDegree; i++) {
      remainder.term[shift + i] = gfSub(remainder.term[shift + i], gfMultiply(factor, denominator.term[i]));
    }
    normalise(remainder);
  }
  return remainder;
}

}  // namespace zu::qr::qrcode::reedsolomon
