/*
 * Allocates the grid with its set marks, counts modules still unset and exports the colours as
 * rows.
 */
#include "qr/qrcode/symbol.h"

namespace zu::qr::qrcode {

// Side 21 with a quiet zone of 4 gives size 29, so each grid has 841 entries.
Symbol::Symbol(int side, int quietZone) : size(side + 2 * quietZone), symbolSize(side), quietZoneSize(quietZone) {
  module_.assign(static_cast<std::size_t>(size) * static_cast<std::size_t>(size), 0);
  isUsed_.assign(module_.size(), 0);
}

int Symbol::NumEmptyModules() const {
  int count = 0;
  for (int y = 0; y < symbolSize; y++) {
    // Index skips the quiet zone, whose modules stay unset and would spoil the count.
    const std::uint8_t* used = isUsed_.data() + Index(0, y);
    for (int x = 0; x < symbolSize; x++) count += used[x] == 0 ? 1 : 0;
  }
  return count;
}

std::vector<std::vector<bool>> Symbol::Bitmap() const {
  std::vector<std::vector<bool>> rows(static_cast<std::size_t>(size),
                                      std::vector<bool>(static_cast<std::size_t>(size)));
  for (int y = 0; y < size; y++) {
    for (int x = 0; x < size; x++) {
      // Here x and y include the quiet zone, so Index, which adds its offset, does not fit.
      rows[static_cast<std::size_t>(y)][static_cast<std::size_t>(x)] =
          module_[static_cast<std::size_t>(y) * static_cast<std::size_t>(size) + static_cast<std::size_t>(x)] != 0;
    }
  }
  return rows;
}

}  // namespace zu::qr::qrcode
