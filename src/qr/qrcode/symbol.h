#pragma once
// The module grid of one QR symbol under construction, with its quiet zone. Coordinates
// are column and row inside the symbol proper; the quiet zone stays light and unset.

#include <cstdint>
#include <vector>

namespace zu::qr::qrcode {

class Symbol {
 public:
  Symbol() = default;
  Symbol(int symbolSize, int quietZoneSize);

  // Whether the module is dark.
  bool get(int x, int y) const { return module_[Index(x, y)] != 0; }
  // Whether the module has not been set yet.
  bool empty(int x, int y) const { return isUsed_[Index(x, y)] == 0; }
  void Set(int x, int y, bool dark) {
    module_[Index(x, y)] = dark ? 1 : 0;
    isUsed_[Index(x, y)] = 1;
  }

  // The modules of row y of the symbol proper, left to right, 1 for dark.
  const std::uint8_t* ModuleRow(int y) const { return module_.data() + Index(0, y); }

  // Unset modules of the symbol proper.
  int NumEmptyModules() const;

  // Rows top to bottom, true for dark, quiet zone included.
  std::vector<std::vector<bool>> Bitmap() const;

  int size = 0;        // side of the grids, quiet zone included
  int symbolSize = 0;  // side of the symbol proper
  int quietZoneSize = 0;

 private:
  std::size_t Index(int x, int y) const {
    return static_cast<std::size_t>(y + quietZoneSize) * static_cast<std::size_t>(size) +
           static_cast<std::size_t>(x + quietZoneSize);
  }

  // Row-major; bytes rather than bits because the mask search reads every module many times.
  std::vector<std::uint8_t> module_;
  std::vector<std::uint8_t> isUsed_;
};

}  // namespace zu::qr::qrcode
