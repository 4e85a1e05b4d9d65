/*
 * Checks that ReplaceInvalidUtf8 repairs the strings inside a JSON value in place. One test covers
 * what counts as an invalid byte in a single string, the other how the repair reaches through
 * nested objects and arrays.
 */
#include "runner/core/wire_text.h"

#include <gtest/gtest.h>

#include <string>

namespace zu::runner {
namespace {

constexpr const char* kBad = "\xEF\xBF\xBD";  // U+FFFD

// Builds the expected text for n invalid bytes: Bad(2) is two replacement characters, six bytes
// long.
std::string Bad(int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += kBad;
  return s;
}

// One U+FFFD for each byte that is not part of a valid sequence, however the sequence
// went wrong; valid text, U+FFFD itself included, is kept byte for byte.
TEST(ReplaceInvalidUtf8, OneReplacementPerInvalidByte) {
  // In "ab\xE2\x82\n" the newline breaks off a three-byte sequence, so its two bytes become two
  // replacements and the newline stays. In "\xE2\xC3\xA9" only the first byte is replaced, because
  // the other two form a valid character.
  struct {
    const char* name;
    std::string in;
    std::string want;
  } cases[] = {
      {"valid", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"replacement character stays one", kBad, kBad},
      {"cut three-byte sequence before a newline", "ab\xE2\x82\n", "ab" + Bad(2) + "\n"},
      {"cut at the very end", "ab\xF0\x9F\x98", "ab" + Bad(3)},
      {"lone continuation bytes", "\x80\x80x", Bad(2) + "x"},
      {"bytes never valid", "\xFF\xFE\xC0", Bad(3)},
      {"overlong form", "\xC0\xAF", Bad(2)},
      {"surrogate", "\xED\xA0\x80", Bad(3)},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", Bad(4)},
      {"lead byte followed by a new character", "\xE2\xC3\xA9", Bad(1) + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    base::OrderedJson j = c.in;
    ReplaceInvalidUtf8(j);
    EXPECT_EQ(j.get<std::string>(), c.want);
  }
}

// Keys, numbers and booleans must come through unchanged.
TEST(ReplaceInvalidUtf8, ReachesNestedStringsOnly) {
  base::OrderedJson j = {{"call_id", "c1"},
                         {"ok", false},
                         {"output", "x\xE2\x82"},
                         {"data", {{"exit_code", 1}, {"lines", {"\xFF", "fine"}}}},
                         {"error", {{"code", "EXECUTION_ERROR"}, {"message", "open /ws/\xC3: denied"}}}};
  ReplaceInvalidUtf8(j);
  const base::OrderedJson want = {
      {"call_id", "c1"},
      {"ok", false},
      {"output", "x" + Bad(2)},
      {"data", {{"exit_code", 1}, {"lines", {Bad(1), "fine"}}}},
      {"error", {{"code", "EXECUTION_ERROR"}, {"message", "open /ws/" + Bad(1) + ": denied"}}}};
  EXPECT_EQ(j, want);
  EXPECT_EQ(j.dump(), want.dump()) << "key order is kept";
}

}  // namespace
}  // namespace zu::runner
