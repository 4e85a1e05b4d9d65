#pragma once
// Test helper: reads QR codes back with ZBar, an independent decoder.

#include <cstdint>
#include <string>
#include <vector>

namespace zu::qr::testing {

using Grid = std::vector<std::vector<bool>>;

// The texts ZBar finds in a grey image, one byte per pixel, row by row.
std::vector<std::string> DecodeImage(const std::vector<std::uint8_t>& pixels, int width, int height);

// The texts ZBar finds in a module grid (true is dark) drawn scale pixels per module.
std::vector<std::string> DecodeModules(const Grid& modules, int scale);

}  // namespace zu::qr::testing
