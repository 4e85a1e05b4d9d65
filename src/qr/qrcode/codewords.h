#pragma once
// From the data bits to the final bit stream of a symbol: terminator, padding, error
// correction per block and interleaving.

#include "qr/qrcode/bitset/bitset.h"
#include "qr/qrcode/version.h"

namespace zu::qr::qrcode {

// Four zero bits, or as many as the capacity still has room for.
void AddTerminatorBits(int numDataBits, bitset::Bitset& data);

// Zero bits to a byte boundary, then the pad codewords 0xEC and 0x11 alternately up to
// the capacity.
void AddPadding(int numDataBits, bitset::Bitset& data);

// The data codewords and the error-correction codewords of all blocks, interleaved by
// codeword index, followed by the version's remainder bits.
bitset::Bitset EncodeBlocks(const QrCodeVersion& version, const bitset::Bitset& data);

}  // namespace zu::qr::qrcode
