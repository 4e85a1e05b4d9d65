#include "qr/qrcode/regular_symbol.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>

#include "base/error.h"

namespace zu::qr::qrcode {
namespace {

constexpr int kFinderSize = 7;

// A finder pattern with its top-left module at (x, y), and the light separator on the sides
// that face the symbol's inside.
void AddFinderPattern(Symbol& s, int x, int y) {
  for (int dy = -1; dy <= kFinderSize; dy++) {
    for (int dx = -1; dx <= kFinderSize; dx++) {
      const int px = x + dx;
      const int py = y + dy;
      if (px < 0 || py < 0 || px >= s.symbolSize || py >= s.symbolSize) continue;
      const int ring = std::max(std::abs(dx - 3), std::abs(dy - 3));
      // Ring 4 is the separator, ring 2 the light band between outer square and core.
      s.Set(px, py, ring != 4 && ring != 2);
    }
  }
}

void AddAlignmentPatterns(Symbol& s, int version) {
  for (int cy : AlignmentPatternCenters(version)) {
    for (int cx : AlignmentPatternCenters(version)) {
      // Those at the corners would overlap a finder pattern.
      if (!s.empty(cx, cy)) continue;
      for (int dy = -2; dy <= 2; dy++) {
        for (int dx = -2; dx <= 2; dx++) {
          s.Set(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
        }
      }
    }
  }
}

void AddTimingPatterns(Symbol& s) {
  for (int k = kFinderSize + 1; k < s.symbolSize - kFinderSize - 1; k++) {
    if (s.empty(k, 6)) s.Set(k, 6, k % 2 == 0);
    if (s.empty(6, k)) s.Set(6, k, k % 2 == 0);
  }
}

// Bit 14 is the most significant bit of the format word.
void AddFormatInfo(Symbol& s, RecoveryLevel level, int mask) {
  const std::uint16_t info = FormatInfo(level, mask);
  const auto bit = [info](int i) { return ((info >> i) & 1) != 0; };
  const int n = s.symbolSize;

  // Around the top-left finder: column 8 from the top, then row 8 towards the left,
  // stepping over the timing patterns.
  for (int i = 0; i <= 5; i++) s.Set(8, i, bit(i));
  s.Set(8, 7, bit(6));
  s.Set(8, 8, bit(7));
  s.Set(7, 8, bit(8));
  for (int i = 9; i <= 14; i++) s.Set(14 - i, 8, bit(i));

  // Split between the other two finders: row 8 from the right edge, then column 8 to the
  // bottom edge.
  for (int i = 0; i <= 7; i++) s.Set(n - 1 - i, 8, bit(i));
  for (int i = 8; i <= 14; i++) s.Set(8, n - 15 + i, bit(i));

  // The module that is always dark.
  s.Set(8, n - 8, true);
}

// Two 6 x 3 blocks beside the top-right and bottom-left finders, mirror images of each other.
void AddVersionInfo(Symbol& s, int version) {
  const std::uint32_t info = VersionInfo(version);
  const int n = s.symbolSize;
  for (int i = 0; i < 18; i++) {
    const bool b = ((info >> i) & 1U) != 0;
    const int a = n - 11 + i % 3;
    const int c = i / 3;
    s.Set(a, c, b);
    s.Set(c, a, b);
  }
}

// Two-module-wide columns from the right, upwards first and then alternating, skipping the
// vertical timing pattern and modules already set. The mask is a template argument so that
// its condition is not chosen again for every module.
template <int kMask>
void PlaceData(Symbol& s, const bitset::Bitset& data) {
  const int n = s.symbolSize;
  const int numBits = data.Len();
  int bit = 0;
  bool upwards = true;
  for (int x = n - 1; x >= 1; x -= 2) {
    if (x == 6) x = 5;
    for (int step = 0; step < n && bit < numBits; step++) {
      const int y = upwards ? n - 1 - step : step;
      for (int px = x; px >= x - 1 && bit < numBits; px--) {
        if (!s.empty(px, y)) continue;
        s.Set(px, y, data.At(bit) != MaskCondition(kMask, y, px));
        bit++;
      }
    }
    upwards = !upwards;
  }
}

void AddData(Symbol& s, const bitset::Bitset& data, int mask) {
  switch (mask) {
    case 0:
      return PlaceData<0>(s, data);
    case 1:
      return PlaceData<1>(s, data);
    case 2:
      return PlaceData<2>(s, data);
    case 3:
      return PlaceData<3>(s, data);
    case 4:
      return PlaceData<4>(s, data);
    case 5:
      return PlaceData<5>(s, data);
    case 6:
      return PlaceData<6>(s, data);
    case 7:
      return PlaceData<7>(s, data);
    default:
      InvalidMaskPattern(mask);
  }
}

}  // namespace

void InvalidMaskPattern(int mask) { base::Panic(fmt::format("Invalid maskPattern {}", mask)); }

Symbol BuildRegularSymbol(const QrCodeVersion& version, int mask, const bitset::Bitset& data, bool quietZone) {
  Symbol s(version.SymbolSize(), quietZone ? version.QuietZoneSize() : 0);
  const int n = s.symbolSize;

  AddFinderPattern(s, 0, 0);
  AddFinderPattern(s, n - kFinderSize, 0);
  AddFinderPattern(s, 0, n - kFinderSize);
  AddAlignmentPatterns(s, version.version);
  AddTimingPatterns(s);
  AddFormatInfo(s, version.level, mask);
  if (version.version >= 7) AddVersionInfo(s, version.version);
  AddData(s, data, mask);

  if (const int numEmpty = s.NumEmptyModules(); numEmpty != 0) {
    base::Panic(fmt::format("bug: numEmptyModules is {} (expected 0) (version={})", numEmpty, version.version));
  }
  return s;
}

}  // namespace zu::qr::qrcode
