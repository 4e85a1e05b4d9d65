#pragma once
// Small text helpers shared by every subsystem.

#include <string>
#include <string_view>
#include <vector>

namespace zu::base {

// Trims Unicode white space at both ends, as the user would call "blanks".
std::string_view TrimSpace(std::string_view s);
std::string ToLower(std::string_view s);                 // ASCII letters only
bool EqualFold(std::string_view a, std::string_view b);  // ASCII case-insensitive
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
// Every byte but ASCII letters, digits and those in `keep` as "%XX" (upper-case hex).
std::string PercentEscape(std::string_view s, std::string_view keep);

// The backslash escape that Quote and JSON strings both write for a line feed, carriage
// return or tab; "" for every other character.
constexpr std::string_view CommonEscape(char32_t c) {
  switch (c) {
    case '\n':
      return "\\n";
    case '\r':
      return "\\r";
    case '\t':
      return "\\t";
    default:
      return {};
  }
}

// A double-quoted, escaped rendering: quote, backslash and control or non-printable
// characters as backslash escapes, printable Unicode kept, invalid UTF-8 as \x escapes.
std::string Quote(std::string_view s);

// Appends the UTF-8 form of one code point.
void AppendUtf8(std::string& out, char32_t cp);
// Whether `s` is valid UTF-8 (no surrogates, no overlong forms).
bool ValidUtf8(std::string_view s);
// `s` with each invalid UTF-8 byte sequence replaced by U+FFFD.
std::string ToValidUtf8(std::string_view s);
// The length of the longest prefix of `s` that ends between characters and takes at most
// `budget` bytes as the content of a JSON string on the wire: each byte that is not part of
// valid UTF-8 counts as the U+FFFD it becomes (3), a quote or backslash and \b \f \n \r \t
// as 2, any other control character as its \u escape (6). So a file of NUL bytes cannot
// grow a message past its budget.
size_t JsonTextPrefix(std::string_view s, size_t budget);

}  // namespace zu::base
