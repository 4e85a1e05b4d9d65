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
void addFinderPattern(symbol& s, int x, int y) {
  for (int dy = -1; dy <= kFinderSize; dy++) {
    for (int dx = -1; dx <= kFinderSize; dx++) {
      const int px = x + dx;
      const int py = y + dy;
      if (px < 0 || py < 0 || px >= s.symbolSize || py >= s.symbolSize) continue;
      const int ring = std::max(std::abs(dx - 3), std::abs(dy - 3));
      // Ring 4 is the separator, ring 2 the light band between outer square and core.
      s.set(px, py, ring != 4 && ring != 2);
    }
  }
}

void addAlignmentPatterns(symbol& s, int version) {
  for (int cy : alignmentPatternCenters(version)) {
    for (int cx : alignmentPatternCenters(version)) {
      // Those at the corners would overlap a finder pattern.
      if (!s.empty(cx, cy)) continue;
      for (int dy = -2; dy <= 2; dy++) {
        for (int dx = -2; dx <= 2; dx++) {
          s.set(cx + dx, cy + dy, std::max(std::abs(dx), std::abs(dy)) != 1);
        }
      }
    }
  }
}

void addTimingPatterns(symbol& s) {
  for (int k = kFinderSize + 1; k < s.symbolSize - kFinderSize - 1; k++) {
    if (s.empty(k, 6)) s.set(k, 6, k % 2 == 0);
    if (s.empty(6, k)) s.set(6, k, k % 2 == 0);
  }
}

// Bit 14 is the most significant bit of the format word.
void addFormatInfo(symbol& s, RecoveryLevel level, int mask) {
  const std::uint16_t info = formatInfo(level, mask);
  const auto bit = [info](int i) { return ((info >> i) & 1) != 0; };
  const int n = s.symbolSize;

  // Around the top-left finder: column 8 from the top, then row 8 towards the left,
  // stepping over the timing patterns.
  for (int i = 0; i <= 5; i++) s.set(8, i, bit(i));
  s.set(8, 7, bit(6));
  s.set(8, 8, bit(7));
  s.set(7, 8, bit(8));
  for (int i = 9; i <= 14; i++) s.set(14 - i, 8, bit(i));

  // Split between the other two finders: row 8 from the right edge, then column 8 to the
  // bottom edge.
  for (int i = 0; i <= 7; i++) s.set(n - 1 - i, 8, bit(i));
  for (int i = 8; i <= 14; i++) s.set(8, n - 15 + i, bit(i));

  // The module that is always dark.
  s.set(8, n - 8, true);
}

// Two 6 x 3 blocks beside the top-right and bottom-left finders, mirror images of each other.
void addVersionInfo(symbol& s, int version) {
  const std::uint32_t info = versionInfo(version);
  const int n = s.symbolSize;
  for (int i = 0; i < 18; i++) {
    const bool b = ((info >> i) & 1U) != 0;
    const int a = n - 11 + i % 3;
    const int c = i / 3;
    s.set(a, c, b);
    s.set(c, a, b);
  }
}

// Two-module-wide columns from the right, upwards first and then alternating, skipping the
// vertical timing pattern and modules already set. The mask is a template argument so that
// its condition is not chosen again for every module.
template <int Mask>
void placeData(symbol& s, const bitset::Bitset& data) {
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
        s.set(px, y, data.At(bit) != maskCondition(Mask, y, px));
        bit++;
      }
    }
    upwards = !upwards;
  }
}

void addData(symbol& s, const bitset::Bitset& data, int mask) {
  switch (mask) {
    case 0: return placeData<0>(s, data);
    case 1: return placeData<1>(s, data);
    case 2: return placeData<2>(s, data);
    case 3: return placeData<3>(s, data);
    case 4: return placeData<4>(s, data);
    case 5: return placeData<5>(s, data);
    case 6: return placeData<6>(s, data);
    case 7: return placeData<7>(s, data);
    default: invalidMaskPattern(mask);
  }
}

}  // namespace

void invalidMaskPattern(int mask) { base::Panic(fmt::format("Invalid maskPattern {}", mask)); }

symbol buildRegularSymbol(const qrCodeVersion& version, int mask, const bitset::Bitset& data, bool quietZone) {
  symbol s(version.symbolSize(), quietZone ? version.quietZoneSize() : 0);
  const int n = s.symbolSize;

  addFinderPattern(s, 0, 0);
  addFinderPattern(s, n - kFinderSize, 0);
  addFinderPattern(s, 0, n - kFinderSize);
  addAlignmentPatterns(s, version.version);
  addTimingPatterns(s);
  addFormatInfo(s, version.level, mask);
  if (version.version >= 7) addVersionInfo(s, version.version);
  addData(s, data, mask);

  if (const int numEmpty = s.numEmptyModules(); numEmpty != 0) {
    base::Panic(fmt::format("bug: numEmptyModules is {} (expected 0) (version={})", numEmpty, version.version));
  }
  return s;
}

}  // namespace zu::qr::qrcode
