/*
 * Multiplies, divides and inverts field elements by adding and subtracting logarithms taken from
 * two tables filled at compile time. Exponents wrap modulo 255 because the powers of 2 repeat
 * after 255 steps. Zero has no logarithm, so these operations deal with it before they read a
 * table.
 */
#include "qr/qrcode/reedsolomon/gf2_8.h"

#include <array>

#include "base/error.h"

namespace zu::qr::qrcode::reedsolomon {
namespace {

constexpr int kPrimitivePolynomial = 0x11D;

struct Tables {
  std::array<GfElement, 256> exp{};
  std::array<int, 256> log{};
};

constexpr Tables MakeTables() {
  Tables t;
  int x = 1;
  for (int i = 0; i < 256; i++) {
    t.exp[static_cast<std::size_t>(i)] = static_cast<GfElement>(x);
    // Entry 255 repeats entry 0; the logarithm of 1 stays 0.
    if (i < 255) t.log[static_cast<std::size_t>(x)] = i;
    x <<= 1;
    // Keeps x within a byte: 128 doubles to 256, and 256 ^ 0x11D is 29.
    if (x >= 256) x ^= kPrimitivePolynomial;
  }
  return t;
}

constexpr Tables kTables = MakeTables();

}  // namespace

GfElement GfExp(int i) { return kTables.exp[static_cast<std::size_t>(i)]; }

int GfLog(GfElement a) { return kTables.log[a]; }

GfElement GfMultiply(GfElement a, GfElement b) {
  if (a == kGfZero || b == kGfZero) return kGfZero;
  return kTables.exp[static_cast<std::size_t>((kTables.log[a] + kTables.log[b]) % 255)];
}

GfElement GfDivide(GfElement a, GfElement b) {
  if (b == kGfZero) base::Panic("Divide by zero");
  if (a == kGfZero) return kGfZero;
  // Adding 255 keeps the index from going negative: logarithms 1 and 3 give 253.
  return kTables.exp[static_cast<std::size_t>((kTables.log[a] - kTables.log[b] + 255) % 255)];
}

GfElement GfInverse(GfElement a) {
  if (a == kGfZero) base::Panic("No multiplicative inverse of 0");
  return kTables.exp[static_cast<std::size_t>((255 - kTables.log[a]) % 255)];
}

}  // namespace zu::qr::qrcode::reedsolomon
