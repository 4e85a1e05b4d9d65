#pragma once
// Arithmetic in GF(256) with the primitive polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D)
// and generator 2, the field of QR code error correction.

#include <cstdint>

namespace zu::qr::qrcode::reedsolomon {

using gfElement = std::uint8_t;

inline constexpr gfElement gfZero = 0;
inline constexpr gfElement gfOne = 1;

// 2 to the power i for i in 0..255; the last entry is 1 again.
gfElement gfExp(int i);
// The power of 2 that gives a; the logarithm of 0 is undefined.
int gfLog(gfElement a);

inline gfElement gfAdd(gfElement a, gfElement b) { return static_cast<gfElement>(a ^ b); }
inline gfElement gfSub(gfElement a, gfElement b) { return static_cast<gfElement>(a ^ b); }
gfElement gfMultiply(gfElement a, gfElement b);
gfElement gfDivide(gfElement a, gfElement b);
gfElement gfInverse(gfElement a);

}  // namespace zu::qr::qrcode::reedsolomon
