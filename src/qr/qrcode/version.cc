/*
 * Expands the constant version rows into records with an encoder range and a list of block groups,
 * and answers lookups by level, version and mask. The records are built on the first call of
 * VersionTable and shared from then on, so pointers and references to rows stay valid. The lookups
 * compute their index directly and therefore depend on the order of the constant tables.
 */
#include "qr/qrcode/version.h"

#include <fmt/format.h>

#include "base/error.h"
#include "qr/qrcode/tables.h"

namespace zu::qr::qrcode {
namespace {

DataEncoderType EncoderTypeFor(int version) {
  if (version <= 9) return DataEncoderType::kDataEncoderType1To9;
  if (version <= 26) return DataEncoderType::kDataEncoderType10To26;
  return DataEncoderType::kDataEncoderType27To40;
}

std::vector<QrCodeVersion> BuildVersionTable() {
  std::vector<QrCodeVersion> rows;
  rows.reserve(kVersionTable.size());
  for (const VersionTableRow& r : kVersionTable) {
    QrCodeVersion v{r.version, r.level, EncoderTypeFor(r.version), {}, r.numRemainderBits};
    for (const Block& g : r.groups) {
      // Drops the all-zero second group, so block lists real groups only.
      if (g.numBlocks > 0) v.block.push_back(g);
    }
    rows.push_back(std::move(v));
  }
  return rows;
}

// The two format bits of a level: L = 01, M = 00, Q = 11, H = 10.
int FormatLevelBits(RecoveryLevel level) {
  switch (level) {
    case RecoveryLevel::kL:
      return 0b01;
    case RecoveryLevel::kM:
      return 0b00;
    case RecoveryLevel::kQ:
      return 0b11;
    case RecoveryLevel::kH:
      return 0b10;
  }
  base::Panic(fmt::format("Invalid level {}", static_cast<int>(level)));
}

}  // namespace

int QrCodeVersion::NumDataBits() const {
  int bits = 0;
  // Two blocks of 15 data codewords and two of 16 give 240 + 256 = 496 bits.
  for (const qrcode::Block& g : block) bits += g.numBlocks * g.numDataCodewords * 8;
  return bits;
}

const std::vector<QrCodeVersion>& VersionTable() {
  static const std::vector<QrCodeVersion> kTable = BuildVersionTable();
  return kTable;
}

const QrCodeVersion& GetQrCodeVersion(RecoveryLevel level, int version) {
  const int l = static_cast<int>(level);
  if (l < 0 || l > 3) base::Panic(fmt::format("Invalid level {}", l));
  // Four rows per version: version 2 at level Q is row (2 - 1) * 4 + 2 = 6. The version must be 1
  // to 40.
  return VersionTable()[static_cast<std::size_t>((version - 1) * 4 + l)];
}

std::uint16_t FormatInfo(RecoveryLevel level, int maskPattern) {
  if (maskPattern < 0 || maskPattern > 7) base::Panic(fmt::format("Invalid maskPattern {}", maskPattern));
  // The shift binds tighter than the OR: level Q with mask 5 gives 24 | 5 = 29.
  return kFormatInfoCodes[static_cast<std::size_t>(FormatLevelBits(level) << 3 | maskPattern)];
}

// Entry 0 belongs to version 7, so callers must check for smaller versions first.
std::uint32_t VersionInfo(int version) { return kVersionInfoCodes[static_cast<std::size_t>(version - 7)]; }

std::span<const int> AlignmentPatternCenters(int version) { return AlignmentTable(version); }

}  // namespace zu::qr::qrcode
