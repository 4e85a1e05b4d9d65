#pragma once
// Versions and recovery levels of QR code model 2: one row of the standard's table per
// version and level, with the derived capacities and sizes the encoder needs.

#include <cstdint>
#include <span>
#include <vector>

namespace zu::qr::qrcode {

// How much of the symbol may be damaged and still be read: about 7%, 15%, 25% and 30%.
enum class RecoveryLevel : int { L = 0, M = 1, Q = 2, H = 3 };

// The character-count fields widen with the version, so one encoder serves one range.
enum class dataEncoderType : int {
  dataEncoderType1To9 = 0,
  dataEncoderType10To26 = 1,
  dataEncoderType27To40 = 2,
};

// One group of equal error-correction blocks.
struct block {
  int numBlocks;
  int numCodewords;      // per block, data and error correction together
  int numDataCodewords;  // per block
};

// One row of the version table.
struct qrCodeVersion {
  int version;
  RecoveryLevel level;
  qrcode::dataEncoderType dataEncoderType;
  std::vector<qrcode::block> block;
  int numRemainderBits;

  // The bits of data the symbol holds before error correction.
  int numDataBits() const;
  int symbolSize() const { return 17 + 4 * version; }
  int quietZoneSize() const { return 4; }
};

// All 160 rows, by version and within a version by level L, M, Q, H.
const std::vector<qrCodeVersion>& versionTable();

// The row of one version and level; an invalid level stops the program.
const qrCodeVersion& getQRCodeVersion(RecoveryLevel level, int version);

// The 15-bit format word for a level and a mask pattern.
std::uint16_t formatInfo(RecoveryLevel level, int maskPattern);

// The 18-bit version word; only versions 7 to 40 have one.
std::uint32_t versionInfo(int version);

// The row and column coordinates of the alignment pattern centres (none for version 1).
std::span<const int> alignmentPatternCenters(int version);

}  // namespace zu::qr::qrcode
