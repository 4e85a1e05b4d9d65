#include "qr/render.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/strings.h"

namespace zu::qr {
namespace {

std::vector<std::string> Lines(std::string_view text) { return base::Split(text, "\n"); }

// Cells of a colour line: each character is one cell.
std::vector<std::string> Cells(std::string_view line) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t n = (static_cast<unsigned char>(line[i]) & 0x80) == 0 ? 1 : 3;
    out.emplace_back(line.substr(i, n));
    i += n;
  }
  return out;
}

TEST(Render, VersionOneInColour) {
  auto drawing = Render("zu");
  ASSERT_TRUE(drawing);
  const std::string prefix = "\033[47m\033[30m";
  const std::string suffix = "\033[0m";
  ASSERT_TRUE(drawing->starts_with(prefix));
  ASSERT_TRUE(drawing->ends_with(suffix));
  EXPECT_EQ(prefix.size(), 10U);
  const std::string body = drawing->substr(prefix.size(), drawing->size() - prefix.size() - suffix.size());
  // Escape sequences only at the very beginning and end.
  EXPECT_EQ(body.find('\033'), std::string::npos);

  const auto ls = Lines(body);
  ASSERT_EQ(ls.size(), 15U);
  for (std::size_t i = 0; i < ls.size(); i++) {
    const auto cs = Cells(ls[i]);
    EXPECT_EQ(cs.size(), 29U) << "line " << i + 1;
    for (const std::string& c : cs) {
      EXPECT_TRUE(c == "█" || c == "▀" || c == "▄" || c == " ") << "line " << i + 1;
      // Lines 1, 2, 14 and 15 are quiet zone; line 13 has the last module row in its upper
      // halves and quiet zone in its lower halves.
      if (i <= 1 || i >= 13) {
        EXPECT_EQ(c, " ") << "line " << i + 1;
      }
      if (i == 12) {
        EXPECT_TRUE(c == "▀" || c == " ") << c;
      }
    }
  }
  EXPECT_NE(ls[12].find("▀"), std::string::npos);
}

TEST(Render, VersionOnePlain) {
  auto drawing = RenderWith("zu", false);
  ASSERT_TRUE(drawing);
  EXPECT_EQ(drawing->find('\033'), std::string::npos);
  EXPECT_NE(drawing->back(), '\n');
  const auto ls = Lines(*drawing);
  ASSERT_EQ(ls.size(), 15U);
  for (const std::string& l : ls) {
    const auto cs = Cells(l);
    EXPECT_EQ(cs.size(), 58U);  // columns: every module twice
    for (std::size_t i = 0; i < cs.size(); i += 2) EXPECT_EQ(cs[i], cs[i + 1]);
  }
  // The same symbol: each plain cell is the colour cell doubled.
  auto colour = RenderWith("zu", true);
  ASSERT_TRUE(colour);
  const auto colourLines = Lines(colour->substr(10, colour->size() - 14));
  for (std::size_t i = 0; i < ls.size(); i++) {
    std::string doubled;
    for (const std::string& c : Cells(colourLines[i])) doubled += c + c;
    EXPECT_EQ(ls[i], doubled) << "line " << i + 1;
  }
}

TEST(Render, CellsForEveryPairOfModules) {
  struct Case {
    bool upper, lower;
    std::string_view color, plain;
  };
  const Case cases[] = {
      {true, true, "█", "██"}, {true, false, "▀", "▀▀"}, {false, true, "▄", "▄▄"}, {false, false, " ", "  "}};
  for (const Case& c : cases) {
    EXPECT_EQ(ColorCell(c.upper, c.lower), c.color);
    EXPECT_EQ(PlainCell(c.upper, c.lower), c.plain);
  }
}

TEST(Render, GridShapes) {
  struct Case {
    std::vector<std::vector<bool>> grid;
    bool color;
    std::string expected;
  };
  const Case cases[] = {
      {{}, true, ""},
      {{}, false, ""},
      // An odd last row has light lower halves.
      {{{true, false}, {true, true}, {false, true}}, true, "\033[47m\033[30m█▄\n ▀\033[0m"},
      {{{true, false}, {true, true}, {false, true}}, false, "██▄▄\n  ▀▀"},
      {{{false}}, false, "  "},
  };
  for (const Case& c : cases) EXPECT_EQ(Render(c.grid, c.color), c.expected);
}

TEST(Render, Failures) {
  struct Case {
    std::string content;
    std::string error;
  };
  const Case cases[] = {
      {"", "qr: empty content"},
      {" \n\t \r\n ", "qr: empty content"},
      {std::string(2332, 'a'), "qr: encode: content too long to encode"},
  };
  for (const Case& c : cases) {
    for (bool color : {true, false}) {
      auto drawing = RenderWith(c.content, color);
      ASSERT_FALSE(drawing) << c.content.size();
      EXPECT_EQ(drawing.error().Text(), c.error);
    }
  }
  // Surrounding blanks are part of the content, so the symbol differs from the trimmed one.
  auto padded = Render(" zu ");
  auto trimmed = Render("zu");
  ASSERT_TRUE(padded && trimmed);
  EXPECT_NE(*padded, *trimmed);
}

}  // namespace
}  // namespace zu::qr
