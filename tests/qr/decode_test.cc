#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "drawing_parser.h"
#include "qr/qrcode/qrcode.h"
#include "qr/render.h"
#include "zbar_reader.h"

namespace zu::qr {
namespace {

using qrcode::RecoveryLevel;
using testing::DecodeModules;
using testing::ParseDrawing;

constexpr int kPixelsPerModule = 4;

// Lower-case letters: byte mode, so the length is the byte capacity.
std::string Letters(std::size_t n) {
  std::string s(n, 'a');
  for (std::size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + i % 26);
  return s;
}

struct Content {
  std::string name;
  std::string text;
  int version;  // expected at level M, 0 when not checked
};

std::vector<Content> Contents() {
  std::vector<Content> c = {
      {"numeric", "0123456789012345678901234567890123456789", 0},
      {"alphanumeric", "HTTPS://ZU.EXAMPLE/DEVICE $%*+-./: 42", 0},
      {"byte", "the quick brown fox jumps over the lazy dog {}[]~", 0},
      {"mixed", "abc1234567890def", 0},
      {"utf8", "登录 zu：扫描二维码 — ünïcödé ✓", 0},
      {"link", "https://auth.example.com/vantor/device?user_code=WDJB-MJHT&client=zu&check=482913", 0},
      {"surrounding blanks", "  padded text  ", 0},
  };
  // The standard's byte capacities at level M.
  const std::pair<int, std::size_t> longest[] = {{1, 14},   {2, 26},    {6, 106},   {7, 122},
                                                 {10, 213}, {26, 1059}, {27, 1125}, {40, 2331}};
  for (const auto& [version, length] : longest) {
    c.push_back({"longest at version " + std::to_string(version), Letters(length), version});
  }
  return c;
}

TEST(Decode, ZBarReadsTheModuleGrid) {
  for (const Content& c : Contents()) {
    auto q = qrcode::New(c.text, RecoveryLevel::kM);
    ASSERT_TRUE(q) << c.name;
    if (c.version != 0) {
      EXPECT_EQ(q->versionNumber, c.version) << c.name;
      // One more byte needs the next version, or does not fit at all.
      auto bigger = qrcode::New(c.text + "a", RecoveryLevel::kM);
      if (c.version == 40) {
        EXPECT_FALSE(bigger);
      } else {
        ASSERT_TRUE(bigger);
        EXPECT_EQ(bigger->versionNumber, c.version + 1) << c.name;
      }
    }
    EXPECT_EQ(DecodeModules(q->Bitmap(), kPixelsPerModule), std::vector<std::string>{c.text}) << c.name;
  }
}

TEST(Decode, ZBarReadsTheDrawing) {
  for (const Content& c : Contents()) {
    for (bool color : {true, false}) {
      auto drawing = RenderWith(c.text, color);
      ASSERT_TRUE(drawing) << c.name;
      auto grid = ParseDrawing(*drawing, color);
      ASSERT_TRUE(grid) << c.name << ": " << grid.error();
      EXPECT_EQ(DecodeModules(*grid, kPixelsPerModule), std::vector<std::string>{c.text})
          << c.name << (color ? " (colour)" : " (plain)");
    }
  }
}

// Every row of the version table: a text that needs that version at that level must be
// readable, which checks block structure, alignment positions and format and version
// information against the decoder's own tables.
TEST(Decode, EveryVersionAndLevel) {
  for (const qrcode::QrCodeVersion& v : qrcode::VersionTable()) {
    const int countBits = v.version < 10 ? 8 : 16;
    const std::string text = Letters(static_cast<std::size_t>((v.NumDataBits() - 4 - countBits) / 8));
    auto q = qrcode::New(text, v.level);
    ASSERT_TRUE(q);
    ASSERT_EQ(q->versionNumber, v.version);
    EXPECT_EQ(DecodeModules(q->Bitmap(), 2), std::vector<std::string>{text})
        << "version " << v.version << " level " << static_cast<int>(v.level);
  }
}

}  // namespace
}  // namespace zu::qr
