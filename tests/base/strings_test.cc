/*
 * Pins the string helpers on ASCII, multi-byte and malformed UTF-8 input, mostly through tables of
 * input and expected result.
 */
#include "base/strings.h"

#include <gtest/gtest.h>

namespace zu::base {
namespace {

TEST(Quote, LikeGoPercentQ) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"LS", "\"LS\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"tab\there\nnl\r", "\"tab\\there\\nnl\\r\""},
      {std::string("nul\0x", 5), "\"nul\\x00x\""},
      {"\x7f", "\"\\x7f\""},
      {"中文 ✓", "\"中文 ✓\""},
      {"\xff\xfe", "\"\\xff\\xfe\""},
      {"\xe2\x80\xa8", "\"\\u2028\""},
      {"\xc2\x85", "\"\\u0085\""},
      {"\xef\xbb\xbf", "\"\\ufeff\""},
      {"\a\b\f\v", "\"\\a\\b\\f\\v\""},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(Quote(in), want) << in;
}

TEST(Strings, TrimSpaceAndCase) {
  EXPECT_EQ(TrimSpace("  a b \t\n"), "a b");
  EXPECT_EQ(TrimSpace("\xe3\x80\x80x\xc2\xa0"), "x");  // ideographic and no-break spaces
  EXPECT_EQ(TrimSpace("   "), "");
  // An invalid byte is not space, so it stays and only the blank after it goes.
  EXPECT_EQ(TrimSpace("\xff "), "\xff");
  EXPECT_EQ(ToLower("AbC-Ü"), "abc-Ü");
  EXPECT_TRUE(EqualFold("LocalHost", "localhost"));
  EXPECT_FALSE(EqualFold("localhost", "localhos"));
  EXPECT_FALSE(EqualFold(".ssh", ".ssi"));
  EXPECT_FALSE(EqualFold("\xC3\x9C", "\xC3\xBC"));  // Ü and ü: ASCII letters only
  EXPECT_TRUE(EqualFold("", ""));
}

TEST(Strings, SplitJoin) {
  EXPECT_EQ(Split("a,,b", ","), (std::vector<std::string>{"a", "", "b"}));
  // Empty input yields one empty piece, not an empty list.
  EXPECT_EQ(Split("", ","), (std::vector<std::string>{""}));
  EXPECT_EQ(Join({"gateway", "token"}, "/"), "gateway/token");
}

TEST(Utf8, ValidityAndReplacement) {
  // The rejected inputs include an overlong form (c0 af), a surrogate (ed a0 80), a truncated
  // sequence (e4 b8) and a value above U+10FFFF (f4 90 80 80).
  const std::pair<std::string, bool> cases[] = {
      {"plain", true},     {"中文", true},  {"\xf0\x9f\x98\x80", true},  {"\xc0\xaf", false}, {"\xed\xa0\x80", false},
      {"\xe4\xb8", false}, {"\xff", false}, {"\xf4\x90\x80\x80", false},
  };
  for (const auto& [in, ok] : cases) EXPECT_EQ(ValidUtf8(in), ok) << Quote(in);
  EXPECT_EQ(ToValidUtf8("a\xffz"), "a\xef\xbf\xbdz");
  EXPECT_EQ(ToValidUtf8("中文"), "中文");
}

}  // namespace
}  // namespace zu::base
