#pragma once
// A strict, allocation-light JSON reader for the envelope's top level. The payload is kept
// as a span of the input, so a large "pty_output" is validated once and never rebuilt.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zu::protocol {

class JsonScanner {
 public:
  explicit JsonScanner(std::string_view text) : text_(text) {}

  void SkipSpace();
  bool AtEnd() const { return pos_ >= text_.size(); }
  // The next byte, or '\0' at the end.
  char Peek() const { return AtEnd() ? '\0' : text_[pos_]; }
  // Consumes `c` (after white space) when it is next.
  bool Consume(char c);
  size_t Pos() const { return pos_; }
  std::string_view Text() const { return text_; }

  // Skips one value of any kind, checking its syntax; nesting deeper than kMaxDepth fails.
  base::Status SkipValue();
  // Reads a string value with its escapes decoded; invalid UTF-8 and lone surrogates
  // become U+FFFD.
  base::Result<std::string> ReadString();
  // Reads the literal null when it is next; true when it did.
  bool ConsumeNull();
  // Reads a number that must be an integer in the signed 64-bit range.
  base::Result<int64_t> ReadInt64(std::string_view field);

  // The error for the byte at the current position ("unexpected end" at the end).
  base::Error Unexpected(std::string_view context) const;

  static constexpr int kMaxDepth = 10000;

 private:
  base::Status SkipString();
  base::Status SkipNumber();
  base::Status SkipLiteral(std::string_view word);

  std::string_view text_;
  size_t pos_ = 0;
};

// Copies JSON text without its insignificant white space (strings are kept byte for byte).
void AppendCompactJson(std::string& out, std::string_view json);

// Appends `s` as a JSON string literal without HTML escaping; invalid UTF-8 becomes U+FFFD.
void AppendJsonString(std::string& out, std::string_view s);

}  // namespace zu::protocol
