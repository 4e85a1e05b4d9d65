/*
 * Pins the exact text the JSON helpers write and how parsing reports bad input.
 */
#include "base/json.h"

#include <gtest/gtest.h>

namespace zu::base {
namespace {

TEST(Json, MapsSortKeysRecordsKeepOrder) {
  // Keys sort by byte value, so the capital B (0x42) comes before a (0x61).
  Json m = {{"zeta", 1}, {"alpha", 2}, {"Beta", 3}};
  EXPECT_EQ(Dump(m), R"({"Beta":3,"alpha":2,"zeta":1})");
  OrderedJson r;
  r["session_id"] = "s";
  r["seq"] = 1;
  r["payload"] = nullptr;
  EXPECT_EQ(Dump(r), R"({"session_id":"s","seq":1,"payload":null})");
  EXPECT_EQ(DumpIndented(r), "{\n  \"session_id\": \"s\",\n  \"seq\": 1,\n  \"payload\": null\n}\n");
}

TEST(Json, InvalidUtf8BecomesReplacementNotException) {
  // The literal is split because b is a hex digit and would otherwise be read as part of the \xff
  // escape.
  Json j = {{"k", std::string("a\xff") + "b"}};
  EXPECT_EQ(Dump(j),
            "{\"k\":\"a\xef\xbf\xbd"
            "b\"}");
}

TEST(Json, HtmlEscapingOnlyWhenAsked) {
  Json j = {{"cmd", "a<b>&c\xe2\x80\xa8"}};
  EXPECT_EQ(Dump(j), "{\"cmd\":\"a<b>&c\xe2\x80\xa8\"}");
  EXPECT_EQ(DumpHtmlEscaped(j), R"({"cmd":"a\u003cb\u003e\u0026c\u2028"})");
}

TEST(Json, ParseErrorsAreValues) {
  // An unfinished object and empty text both give an empty result, with no exception to catch.
  EXPECT_FALSE(ParseJson("{").has_value());
  EXPECT_FALSE(ParseJson("").has_value());
  auto ok = ParseJson(R"({"a":[1,2]})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ((*ok)["a"][1], 2);
}

}  // namespace
}  // namespace zu::base
