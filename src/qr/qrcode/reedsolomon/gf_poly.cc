/*
 * Does polynomial arithmetic on coefficient vectors in which index i belongs to x^i. Results are
 * stripped of high zero terms, so the zero polynomial is an empty vector and the last element is
 * the leading coefficient, which the remainder divides by. Conversion from and to bits reverses
 * the order, because the first codeword is the highest coefficient.
 */
#include "qr/qrcode/reedsolomon/gf_poly.h"

#include <algorithm>
#include <cstddef>

#include "base/error.h"

namespace zu::qr::qrcode::reedsolomon {
namespace {

void Normalise(GfPoly& p) {
  while (!p.term.empty() && p.term.back() == kGfZero) p.term.pop_back();
}

}  // namespace

GfPoly NewGfPolyFromData(const bitset::Bitset& data) {
  const int numBytes = data.Len() / 8;
  GfPoly p;
  p.term.resize(static_cast<std::size_t>(numBytes));
  for (int i = 0; i < numBytes; i++) {
    // Of three bytes, byte 0 lands in term[2] and byte 2 in term[0].
    p.term[static_cast<std::size_t>(numBytes - 1 - i)] = data.ByteAt(i * 8);
  }
  Normalise(p);
  return p;
}

GfPoly NewGfPolyMonomial(GfElement term, int degree) {
  GfPoly p;
  if (term == kGfZero) return p;
  p.term.assign(static_cast<std::size_t>(degree) + 1, kGfZero);
  p.term.back() = term;
  return p;
}

bitset::Bitset GfPolyData(const GfPoly& p, int numTerms) {
  bitset::Bitset result;
  // Normalising may have dropped high zeros, so they are put back: 8 terms with numTerms 10 get 16
  // zero bits first. numTerms must not be below the number of terms.
  result.AppendNumBools((numTerms - p.NumTerms()) * 8, false);
  for (int i = p.NumTerms() - 1; i >= 0; i--) result.AppendByte(p.term[static_cast<std::size_t>(i)], 8);
  return result;
}

GfPoly GfPolyAdd(const GfPoly& a, const GfPoly& b) {
  GfPoly sum;
  sum.term.resize(std::max(a.term.size(), b.term.size()), kGfZero);
  for (std::size_t i = 0; i < a.term.size(); i++) sum.term[i] = a.term[i];
  for (std::size_t i = 0; i < b.term.size(); i++) sum.term[i] = GfAdd(sum.term[i], b.term[i]);
  // Equal coefficients cancel under XOR, so a polynomial added to itself ends up empty.
  Normalise(sum);
  return sum;
}

GfPoly GfPolyMultiply(const GfPoly& a, const GfPoly& b) {
  GfPoly product;
  if (a.term.empty() || b.term.empty()) return product;
  // Degrees add up: 3 terms times 2 terms give 4.
  product.term.assign(a.term.size() + b.term.size() - 1, kGfZero);
  for (std::size_t i = 0; i < a.term.size(); i++) {
    for (std::size_t j = 0; j < b.term.size(); j++) {
      product.term[i + j] = GfAdd(product.term[i + j], GfMultiply(a.term[i], b.term[j]));
    }
  }
  Normalise(product);
  return product;
}

// Long division in place: each step cancels the highest remaining term, so no quotient
// polynomial is built.
GfPoly GfPolyRemainder(const GfPoly& numerator, const GfPoly& denominator) {
  if (denominator.term.empty()) base::Panic("Remainder by zero");
  GfPoly remainder = numerator;
  const std::size_t divisorDegree = denominator.term.size() - 1;
  const GfElement lead = denominator.term.back();
  while (remainder.term.size() > divisorDegree) {
    const std::size_t shift = remainder.term.size() - 1 - divisorDegree;
    const GfElement factor = GfDivide(remainder.term.back(), lead);
    for (std::size_t i = 0; i <= divisorDegree; i++) {
      remainder.term[shift + i] = GfSub(remainder.term[shift + i], GfMultiply(factor, denominator.term[i]));
    }
    // The subtraction has zeroed the top term, so each pass shortens the remainder by at least one
    // and the loop ends.
    Normalise(remainder);
  }
  return remainder;
}

}  // namespace zu::qr::qrcode::reedsolomon
