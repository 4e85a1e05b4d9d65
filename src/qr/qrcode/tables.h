#pragma once
// The standard's constant tables, each kept in a file of its own.

#include <array>
#include <cstdint>
#include <span>

#include "qr/qrcode/version.h"

namespace zu::qr::qrcode {

struct VersionTableRow {
  int version;
  RecoveryLevel level;
  std::array<Block, 2> groups;  // the second group is all zero when a row has one
  int numRemainderBits;
};

// Error-correction characteristics and remainder bits, versions 1 to 40, levels L, M, Q, H.
extern const std::array<VersionTableRow, 160> kVersionTable;

// Format words (BCH(15,5), masked with 101010000010010), indexed by the level's two format
// bits followed by the three mask bits.
extern const std::array<std::uint16_t, 32> kFormatInfoCodes;

// Version words (BCH(18,6)) for versions 7 to 40.
extern const std::array<std::uint32_t, 34> kVersionInfoCodes;

// Alignment pattern centre coordinates of one version.
std::span<const int> AlignmentTable(int version);

}  // namespace zu::qr::qrcode
