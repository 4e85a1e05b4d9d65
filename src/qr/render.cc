#include "qr/render.h"

#include "base/strings.h"
#include "qr/qrcode/qrcode.h"

namespace zu::qr {
namespace {

constexpr std::string_view kWhiteBackground = "\033[47m";
constexpr std::string_view kBlackForeground = "\033[30m";
constexpr std::string_view kResetAttributes = "\033[0m";

}  // namespace

base::Result<std::string> RenderWith(std::string_view content, bool color) {
  if (base::TrimSpace(content).empty()) return base::Fail("qr: empty content");
  auto code = qrcode::New(content, qrcode::RecoveryLevel::kM);
  if (!code) return base::Fail(base::Error::Wrap("qr: encode: ", code.error()));
  return Render(code->Bitmap(), color);
}

base::Result<std::string> Render(std::string_view content) { return RenderWith(content, true); }

std::string_view ColorCell(bool upperDark, bool lowerDark) {
  if (upperDark) return lowerDark ? "█" : "▀";
  return lowerDark ? "▄" : " ";
}

std::string_view PlainCell(bool upperDark, bool lowerDark) {
  if (upperDark) return lowerDark ? "██" : "▀▀";
  return lowerDark ? "▄▄" : "  ";
}

std::string Render(const std::vector<std::vector<bool>>& grid, bool color) {
  const std::size_t rows = grid.size();
  if (rows == 0) return {};

  std::string out;
  // A block character is three bytes; plain cells are two characters.
  out.reserve((rows + 1) / 2 * (rows * (color ? 3 : 6) + 1) + 16);
  // The colours are set once for the whole drawing, not per line.
  if (color) {
    out += kWhiteBackground;
    out += kBlackForeground;
  }
  for (std::size_t y = 0; y < rows; y += 2) {
    const std::vector<bool>& upper = grid[y];
    const std::vector<bool>* lower = y + 1 < rows ? &grid[y + 1] : nullptr;
    for (std::size_t x = 0; x < upper.size(); x++) {
      const bool lowerDark = lower != nullptr && (*lower)[x];
      out += color ? ColorCell(upper[x], lowerDark) : PlainCell(upper[x], lowerDark);
    }
    if (y + 2 < rows) out += '\n';
  }
  if (color) out += kResetAttributes;
  return out;
}

}  // namespace zu::qr
