#pragma once
// Test helper: turns a terminal drawing back into module rows, so a decoder can check the
// drawing itself and not only the encoder.

#include <expected>
#include <string>
#include <string_view>

#include "zbar_reader.h"

namespace zu::qr::testing {

// Two module rows per line, upper and lower half of each cell. With color the text must be
// wrapped in the colour sequences and each cell is one column; without, each cell is two
// equal columns. Anything else is refused with a description.
std::expected<Grid, std::string> ParseDrawing(std::string_view text, bool color);

}  // namespace zu::qr::testing
