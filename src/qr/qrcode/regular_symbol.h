#pragma once
// Builds one masked symbol: function patterns, format and version information, then the
// final bit stream in the standard's zigzag order.

#include "qr/qrcode/bitset/bitset.h"
#include "qr/qrcode/symbol.h"
#include "qr/qrcode/version.h"

namespace zu::qr::qrcode {

// The symbol of a version and level with the data placed under the given mask; quietZone
// is false when the border is left out. Every module of the symbol proper is set.
symbol buildRegularSymbol(const qrCodeVersion& version, int mask, const bitset::Bitset& data, bool quietZone);

// Whether a data module at row i, column j is inverted by the mask pattern.
bool maskCondition(int mask, int i, int j);

}  // namespace zu::qr::qrcode
