/*
 * Tests the low-level JSON text helpers: skipping over one value while checking its syntax,
 * removing whitespace between tokens, and quoting a string. They work on text directly, without
 * building a tree, so grammar, nesting depth and escapes have to be checked here in detail.
 */
#include "protocol/json_scan.h"

#include <gtest/gtest.h>

namespace zu::protocol {
namespace {

TEST(JsonScanner, SkipValueSyntax) {
  // The last two rows sit on either side of the nesting limit: kMaxDepth open brackets pass and
  // one more fails.
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {R"({"a":[1,-2.5e+3,true,false,null,"x\u00e9\n"],"b":{}})", true},
      {R"([])", true},
      {R"("")", true},
      {R"(-0)", true},
      {R"(01)", true},  // the scanner stops after 0; the caller sees the trailing 1
      {R"({"a":1,})", false},
      {R"([1,])", false},
      {R"({"a" 1})", false},
      {R"({1:1})", false},
      {R"("\x")", false},
      {R"("\u12g4")", false},
      {"\"a\nb\"", false},
      {R"(1.)", false},
      {R"(1e)", false},
      {R"(-)", false},
      {R"(nul)", false},
      {R"([)", false},
      {std::string(JsonScanner::kMaxDepth, '[') + std::string(JsonScanner::kMaxDepth, ']'), true},
      {std::string(JsonScanner::kMaxDepth + 1, '[') + std::string(JsonScanner::kMaxDepth + 1, ']'), false},
  };
  for (const auto& c : cases) {
    JsonScanner s(c.text);
    EXPECT_EQ(bool(s.SkipValue()), c.ok) << c.text;
  }
}

TEST(JsonScanner, CompactKeepsStrings) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {" { \"a b\" : [ 1 , 2 ] }\n", R"({"a b":[1,2]})"},
      {R"({"q":"x \" y \\","r" : " "})", R"({"q":"x \" y \\","r":" "})"},
      {R"("\\\\" )", R"("\\\\")"},
      {"null", "null"},
  };
  for (const auto& c : cases) {
    // The helper appends to out, so a fresh string is needed for each row.
    std::string out;
    AppendCompactJson(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

TEST(JsonScanner, StringEscaping) {
  struct Case {
    std::string in;
    const char* want;
  } cases[] = {
      {"plain <&>", R"("plain <&>")"},
      {"q\"b\\", R"("q\"b\\")"},
      {std::string("\x01\n\r\t", 4), R"("\u0001\n\r\t")"},
      {"\xe4\xbd\xa0", "\"\xe4\xbd\xa0\""},
      {"bad\xff", "\"bad\xEF\xBF\xBD\""},
      {"\xE2\x80\xA8", R"("\u2028")"},
  };
  for (const auto& c : cases) {
    std::string out;
    AppendJsonString(out, c.in);
    EXPECT_EQ(out, c.want);
  }
}

}  // namespace
}  // namespace zu::protocol
