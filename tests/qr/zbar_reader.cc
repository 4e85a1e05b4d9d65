/*
 * Turns a module grid into a grey image and has ZBar read the QR codes in it. DecodeModules paints
 * the pixels and hands them to DecodeImage, which sets up a scanner and an image for that one call
 * and copies out the texts found.
 */
#include "zbar_reader.h"

#include <zbar.h>

#include <memory>

namespace zu::qr::testing {
// The C++ form of zbar.h puts its C interface in namespace zbar.
using namespace zbar;

std::vector<std::string> DecodeImage(const std::vector<std::uint8_t>& pixels, int width, int height) {
  std::unique_ptr<zbar_image_scanner_t, decltype(&zbar_image_scanner_destroy)> scanner(zbar_image_scanner_create(),
                                                                                       &zbar_image_scanner_destroy);
  // Everything is switched off first and QR codes then switched on; in the reverse order this call
  // would disable them again.
  zbar_image_scanner_set_config(scanner.get(), ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
  zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
  // The bytes as encoded, without ZBar's guess at their character set.
  zbar_image_scanner_set_config(scanner.get(), ZBAR_QRCODE, ZBAR_CFG_BINARY, 1);

  std::unique_ptr<zbar_image_t, decltype(&zbar_image_destroy)> image(zbar_image_create(), &zbar_image_destroy);
  zbar_image_set_format(image.get(), zbar_fourcc('Y', '8', '0', '0'));
  zbar_image_set_size(image.get(), static_cast<unsigned>(width), static_cast<unsigned>(height));
  // With no cleanup handler ZBar does not free the pixels; they stay the caller's and must remain
  // valid until the scan is done.
  zbar_image_set_data(image.get(), pixels.data(), pixels.size(), nullptr);

  std::vector<std::string> texts;
  // Zero means nothing was found and a negative value an error; both give an empty list.
  if (zbar_scan_image(scanner.get(), image.get()) <= 0) return texts;
  for (const zbar_symbol_t* s = zbar_image_first_symbol(image.get()); s != nullptr; s = zbar_symbol_next(s)) {
    // The explicit length keeps zero bytes inside the data, and the copy outlives the image.
    texts.emplace_back(zbar_symbol_get_data(s), zbar_symbol_get_data_length(s));
  }
  return texts;
}

std::vector<std::string> DecodeModules(const Grid& modules, int scale) {
  const int rows = static_cast<int>(modules.size());
  // The first row sets the width, so no later row may be shorter. No border is added; a quiet zone
  // must already be in the grid.
  const int cols = rows == 0 ? 0 : static_cast<int>(modules[0].size());
  const int width = cols * scale;
  const int height = rows * scale;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), 255);
  for (int y = 0; y < height; y++) {
    for (int x = 0; x < width; x++) {
      // Integer division maps scale pixels to one module: at scale 4, pixels 4 to 7 all read
      // module 1.
      if (modules[static_cast<std::size_t>(y / scale)][static_cast<std::size_t>(x / scale)]) {
        pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] = 0;
      }
    }
  }
  return DecodeImage(pixels, width, height);
}

}  // namespace zu::qr::testing
