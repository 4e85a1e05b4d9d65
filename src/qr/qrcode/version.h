#pragma once
// Versions and recovery levels of QR code model 2: one row of the standard's table per
// version and level, with the derived capacities and sizes the encoder needs.

#include <cstdint>
#include <span>
#include <vector>

namespace zu::qr::qrcode {

// How much of the symbol may be damaged and still be read: about 7%, 15%, 25% and 30%.
enum class RecoveryLevel : int { kL = 0, kM = 1, kQ = 2, kH = 3 };

// The character-count fields widen with the version, so one encoder serves one range.
enum class DataEncoderType : int {
  kDataEncoderType1To9 = 0,
  kDataEncoderType10To26 = 1,
  kDataEncoderType27To40 = 2,
};

// One group of equal error-correction blocks.
struct Block {
  int numBlocks;
  int numCodewords;      // per block, data and error correction together
  int numDataCodewords;  // per block
};

// One row of the version table.
struct QrCodeVersion {
  int version;
  RecoveryLevel level;
  qrcode::DataEncoderType dataEncoderType;
  std::vector<qrcode::Block> block;
  int numRemainderBits;

  // The bits of data the symbol holds before error correction.
  int NumDataBits() const;
  int SymbolSize() const { return 17 + 4 * version; }
  int QuietZoneSize() const { return 4; }
};

// All 160 rows, by version and within a version by level L, M, Q, H.
const std::vector<QrCodeVersion>& VersionTable();

// The row of one version and level; an invalid level stops the program.
const QrCodeVersion& GetQrCodeVersion(RecoveryLevel level, int version);

// The 15-bit format word for a level and a mask pattern.
std::uint16_t FormatInfo(RecoveryLevel level, int maskPattern);

// The 18-bit version word; only versions 7 to 40 have one.
std::uint32_t VersionInfo(int version);

// The row and column coordinates of the alignment pattern centres (none for version 1).
std::span<const int> AlignmentPatternCenters(int version);

}  // namespace zu::qr::qrcode
