#pragma once
// Arithmetic in GF(256) with the primitive polynomial x^8 + x^4 + x^3 + x^2 + 1 (0x11D)
// and generator 2, the field of QR code error correction.

#include <cstdint>

namespace zu::qr::qrcode::reedsolomon {

using GfElement = std::uint8_t;

inline constexpr GfElement kGfZero = 0;
inline constexpr GfElement kGfOne = 1;

// 2 to the power i for i in 0..255; the last entry is 1 again.
GfElement GfExp(int i);
// The power of 2 that gives a; the logarithm of 0 is undefined.
int GfLog(GfElement a);

inline GfElement GfAdd(GfElement a, GfElement b) { return static_cast<GfElement>(a ^ b); }
inline GfElement GfSub(GfElement a, GfElement b) { return static_cast<GfElement>(a ^ b); }
GfElement GfMultiply(GfElement a, GfElement b);
GfElement GfDivide(GfElement a, GfElement b);
GfElement GfInverse(GfElement a);

}  // namespace zu::qr::qrcode::reedsolomon
