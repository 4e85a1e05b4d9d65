#pragma once
// QR codes drawn with block characters for a terminal, two module rows per text line.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zu::qr {

// The text as a QR code at recovery level M, quiet zone included. With color, each module
// is one column, black on white whatever the terminal's colours; without, each module is
// two columns in the terminal's own colours.
[[nodiscard]] base::Result<std::string> RenderWith(std::string_view content, bool color);

// RenderWith with color on.
[[nodiscard]] base::Result<std::string> Render(std::string_view content);

// Draws a module grid (true is dark); a missing lower row counts as light.
std::string Render(const std::vector<std::vector<bool>>& grid, bool color);

// The cell for an upper and a lower module, one column wide.
std::string_view ColorCell(bool upperDark, bool lowerDark);
// The cell for an upper and a lower module, two columns wide.
std::string_view PlainCell(bool upperDark, bool lowerDark);

}  // namespace zu::qr
