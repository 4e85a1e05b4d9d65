#include "qr/qrcode/version.h"

#include <fmt/format.h>

#include "base/error.h"
#include "qr/qrcode/tables.h"

namespace zu::qr::qrcode {
namespace {

dataEncoderType encoderTypeFor(int version) {
  if (version <= 9) return dataEncoderType::dataEncoderType1To9;
  if (version <= 26) return dataEncoderType::dataEncoderType10To26;
  return dataEncoderType::dataEncoderType27To40;
}

std::vector<qrCodeVersion> buildVersionTable() {
  std::vector<qrCodeVersion> rows;
  rows.reserve(kVersionTable.size());
  for (const versionTableRow& r : kVersionTable) {
    qrCodeVersion v{r.version, r.level, encoderTypeFor(r.version), {}, r.numRemainderBits};
    for (const block& g : r.groups) {
      if (g.numBlocks > 0) v.block.push_back(g);
    }
    rows.push_back(std::move(v));
  }
  return rows;
}

// The two format bits of a level: L = 01, M = 00, Q = 11, H = 10.
int formatLevelBits(RecoveryLevel level) {
  switch (level) {
    case RecoveryLevel::L: return 0b01;
    case RecoveryLevel::M: return 0b00;
    case RecoveryLevel::Q: return 0b11;
    case RecoveryLevel::H: return 0b10;
  }
  base::Panic(fmt::format("Invalid level {}", static_cast<int>(level)));
}

}  // namespace

int qrCodeVersion::numDataBits() const {
  int bits = 0;
  for (const qrcode::block& g : block) bits += g.numBlocks * g.numDataCodewords * 8;
  return bits;
}

const std::vector<qrCodeVersion>& versionTable() {
  static const std::vector<qrCodeVersion> table = buildVersionTable();
  return table;
}

const qrCodeVersion& getQRCodeVersion(RecoveryLevel level, int version) {
  const int l = static_cast<int>(level);
  if (l < 0 || l > 3) base::Panic(fmt::format("Invalid level {}", l));
  return versionTable()[static_cast<std::size_t>((version - 1) * 4 + l)];
}

std::uint16_t formatInfo(RecoveryLevel level, int maskPattern) {
  if (maskPattern < 0 || maskPattern > 7) base::Panic(fmt::format("Invalid maskPattern {}", maskPattern));
  return kFormatInfoCodes[static_cast<std::size_t>(formatLevelBits(level) << 3 | maskPattern)];
}

std::uint32_t versionInfo(int version) {
  return kVersionInfoCodes[static_cast<std::size_t>(version - 7)];
}

std::span<const int> alignmentPatternCenters(int version) {
  return alignmentTable(version);
}

}  // namespace zu::qr::qrcode
