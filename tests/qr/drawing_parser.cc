/*
 * Parses a terminal drawing of half-block characters back into a grid of dark and light modules.
 * Each text line is consumed character by character from the front and yields two grid rows, upper
 * and lower; the first mismatch ends parsing with an error.
 */
#include "drawing_parser.h"

#include <utility>

namespace zu::qr::testing {
namespace {

// Black on a white background: a drawn half is dark, a blank one light.
constexpr std::string_view kPrefix = "\033[47m\033[30m";
constexpr std::string_view kSuffix = "\033[0m";

// Upper and lower darkness of one character, or nothing for any other character.
bool ReadCharacter(std::string_view& line, std::pair<bool, bool>& cell) {
  struct Glyph {
    std::string_view text;
    bool upper, lower;
  };
  // The block characters take several bytes in UTF-8, so they are matched as string prefixes and
  // not as single chars.
  static constexpr Glyph kGlyphs[] = {{"█", true, true}, {"▀", true, false}, {"▄", false, true}, {" ", false, false}};
  for (const Glyph& g : kGlyphs) {
    if (line.starts_with(g.text)) {
      line.remove_prefix(g.text.size());
      cell = {g.upper, g.lower};
      return true;
    }
  }
  return false;
}

}  // namespace

std::expected<Grid, std::string> ParseDrawing(std::string_view text, bool color) {
  if (color) {
    if (!text.starts_with(kPrefix) || !text.ends_with(kSuffix)) return std::unexpected("colour sequences missing");
    text.remove_prefix(kPrefix.size());
    text.remove_suffix(kSuffix.size());
  }
  Grid grid;
  while (true) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    std::vector<bool> upper, lower;
    while (!line.empty()) {
      std::pair<bool, bool> cell, second;
      if (!ReadCharacter(line, cell))
        return std::unexpected("unexpected character in line " + std::to_string(grid.size() / 2 + 1));
      if (!color && (!ReadCharacter(line, second) || second != cell)) {
        return std::unexpected("cell without its equal second column in line " + std::to_string(grid.size() / 2 + 1));
      }
      upper.push_back(cell.first);
      lower.push_back(cell.second);
    }
    grid.push_back(std::move(upper));
    grid.push_back(std::move(lower));
    // Checked after the rows are stored, so a last line without a newline counts, and a trailing
    // newline adds two empty rows.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return grid;
}

}  // namespace zu::qr::testing
