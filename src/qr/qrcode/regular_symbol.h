#pragma once
// Builds one masked symbol: function patterns, format and version information, then the
// final bit stream in the standard's zigzag order.

#include "qr/qrcode/bitset/bitset.h"
#include "qr/qrcode/symbol.h"
#include "qr/qrcode/version.h"

namespace zu::qr::qrcode {

[[noreturn]] void InvalidMaskPattern(int mask);

// The symbol of a version and level with the data placed under the given mask; quietZone
// is false when the border is left out. Every module of the symbol proper is set.
Symbol BuildRegularSymbol(const QrCodeVersion& version, int mask, const bitset::Bitset& data, bool quietZone);

// Whether a data module at row i, column j is inverted by the mask pattern; inline because
// it is asked for every data module of eight symbols per code.
inline bool MaskCondition(int mask, int i, int j) {
  switch (mask) {
    case 0:
      return (i + j) % 2 == 0;
    case 1:
      return i % 2 == 0;
    case 2:
      return j % 3 == 0;
    case 3:
      return (i + j) % 3 == 0;
    case 4:
      return (i / 2 + j / 3) % 2 == 0;
    case 5:
      return (i * j) % 2 + (i * j) % 3 == 0;
    case 6:
      return ((i * j) % 2 + (i * j) % 3) % 2 == 0;
    case 7:
      return ((i + j) % 2 + (i * j) % 3) % 2 == 0;
    default:
      InvalidMaskPattern(mask);
  }
}

}  // namespace zu::qr::qrcode
