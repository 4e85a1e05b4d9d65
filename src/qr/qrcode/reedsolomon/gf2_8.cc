#include "qr/qrcode/reedsolomon/gf2_8.h"

#include <array>

#include "base/error.h"

namespace zu::qr::qrcode::reedsolomon {
namespace {

constexpr int kPrimitivePolynomial = 0x11D;

struct Tables {
  std::array<gfElement, 256> exp{};
  std::array<int, 256> log{};
};

constexpr Tables makeTables() {
  Tables t;
  int x = 1;
  for (int i = 0; i < 256; i++) {
    t.exp[static_cast<std::size_t>(i)] = static_cast<gfElement>(x);
    // Entry 255 repeats entry 0; the logarithm of 1 stays 0.
    if (i < 255) t.log[static_cast<std::size_t>(x)] = i;
    x <<= 1;
    if (x >= 256) x ^= kPrimitivePolynomial;
  }
  return t;
}

constexpr Tables kTables = makeTables();

}  // namespace

gfElement gfExp(int i) { return kTables.exp[static_cast<std::size_t>(i)]; }

int gfLog(gfElement a) { return kTables.log[a]; }

gfElement gfMultiply(gfElement a, gfElement b) {
  if (a == gfZero || b == gfZero) return gfZero;
  return kTables.exp[static_cast<std::size_t>((kTables.log[a] + kTables.log[b]) % 255)];
}

gfElement gfDivide(gfElement a, gfElement b) {
  if (b == gfZero) base::Panic("Divide by zero");
  if (a == gfZero) return gfZero;
  return kTables.exp[static_cast<std::size_t>((kTables.log[a] - kTables.log[b] + 255) % 255)];
}

gfElement gfInverse(gfElement a) {
  if (a == gfZero) base::Panic("No multiplicative inverse of 0");
  return kTables.exp[static_cast<std::size_t>((255 - kTables.log[a]) % 255)];
}

}  // namespace zu::qr::qrcode::reedsolomon
