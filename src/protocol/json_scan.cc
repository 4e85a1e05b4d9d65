/*
 * Walks JSON text with a cursor that only moves forward, and appends JSON text to strings the
 * caller owns. The skipping methods check syntax and stop just past the value. The reading methods
 * skip first and then decode the span they passed over, so their decoding code relies on syntax
 * that is already checked. Syntax errors describe the byte under the cursor, so a method that
 * fails has to leave the cursor on the offending byte. The two append functions use no scanner
 * state.
 */
#include "protocol/json_scan.h"

#include "base/strings.h"

#include <fmt/format.h>

#include <cstring>
#include <vector>

namespace zu::protocol {
namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Quotes a byte for an error message. Going through unsigned char keeps bytes from 0x80 up at two
// hex digits; a newline comes out as '\x0a'.
std::string CharText(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u == '\'') return "'\\''";
  if (u == '"') return "'\"'";
  if (u >= 0x20 && u < 0x7f) return fmt::format("'{}'", c);
  return fmt::format("'\\x{:02x}'", u);
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at s[i], or 0 when it is not one.
size_t Utf8SequenceLength(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return 1;
  // The bound is tested before the byte is read, so a sequence cut off by the end of the text
  // counts as invalid.
  auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
  // C0 and C1 are left out because they could only encode values below 0x80, which fit in one
  // byte.
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;   // overlong
    if (b0 == 0xED && b1 >= 0xA0) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    const auto b1 = static_cast<unsigned char>(s[i + 1]);
    // Below 0x90 the value would fit in three bytes; after F4, 0x90 or more would pass U+10FFFF,
    // the last code point.
    if (b0 == 0xF0 && b1 < 0x90) return 0;
    if (b0 == 0xF4 && b1 >= 0x90) return 0;
    return 4;
  }
  return 0;
}

}  // namespace

void JsonScanner::SkipSpace() {
  while (pos_ < text_.size() && IsSpace(text_[pos_])) ++pos_;
}

bool JsonScanner::Consume(char c) {
  SkipSpace();
  // Peek also gives '\0' at the end, so AtEnd is needed to tell the end from a real zero byte.
  // After a miss the white space stays skipped.
  if (Peek() == c && !AtEnd()) {
    ++pos_;
    return true;
  }
  return false;
}

base::Error JsonScanner::Unexpected(std::string_view context) const {
  if (AtEnd()) return base::Error::New("unexpected end of JSON input");
  return base::Error::New(fmt::format("invalid character {} {}", CharText(text_[pos_]), context));
}

bool JsonScanner::ConsumeNull() {
  SkipSpace();
  // Only four bytes are compared, so "nullx" matches too and the x is left for the caller's next
  // check to refuse.
  if (text_.substr(pos_, 4) == "null") {
    pos_ += 4;
    return true;
  }
  return false;
}

base::Status JsonScanner::SkipLiteral(std::string_view word) {
  for (char c : word) {
    // Stopping at the first differing byte makes the message name it: "trve" is reported at the v.
    if (AtEnd() || text_[pos_] != c) return base::Fail(Unexpected("in literal"));
    ++pos_;
  }
  return {};
}

// The cursor must be on the opening quote, which is stepped over untested; on success it ends just
// past the closing quote. Invalid UTF-8 and unpaired surrogates pass here, and ReadString replaces
// them.
base::Status JsonScanner::SkipString() {
  ++pos_;  // opening quote
  while (true) {
    // Most of a large string is plain bytes: jump to the next quote or backslash.
    const char* base = text_.data() + pos_;
    const size_t left = text_.size() - pos_;
    size_t run = 0;
    while (run < left) {
      // With a signed char, bytes from 0x80 up would be negative and be taken for control bytes.
      const auto c = static_cast<unsigned char>(base[run]);
      if (c == '"' || c == '\\' || c < 0x20) break;
      ++run;
    }
    pos_ += run;
    if (AtEnd()) return base::Fail(Unexpected(""));
    const char c = text_[pos_];
    if (c == '"') {
      ++pos_;
      return {};
    }
    // Anything else that stopped the run is a control byte below 0x20, which JSON allows in a
    // string only as an escape.
    if (c != '\\') return base::Fail(Unexpected("in string literal"));
    ++pos_;
    if (AtEnd()) return base::Fail(Unexpected(""));
    const char e = text_[pos_];
    if (e == 'u') {
      ++pos_;
      for (int k = 0; k < 4; ++k) {
        if (AtEnd() || HexValue(text_[pos_]) < 0) return base::Fail(Unexpected("in \\u hexadecimal character escape"));
        ++pos_;
      }
    } else if (std::strchr("\"\\/bfnrt", e) != nullptr && e != '\0') {
      // strchr also finds the terminator of its own list, hence the extra test above that stops a
      // zero byte from passing as an escape.
      ++pos_;
    } else {
      return base::Fail(Unexpected("in string escape code"));
    }
  }
}

// Peek returns '\0' at the end of the text, which is no digit, so the digit loops need no bound
// test of their own.
base::Status JsonScanner::SkipNumber() {
  if (Peek() == '-') ++pos_;
  // A leading zero ends the integer part: for "012" only the 0 is consumed, and the 1 is left for
  // whatever the caller expects next.
  if (Peek() == '0') {
    ++pos_;
  } else if (IsDigit(Peek())) {
    while (IsDigit(Peek())) ++pos_;
  } else {
    return base::Fail(Unexpected("in numeric literal"));
  }
  if (Peek() == '.') {
    ++pos_;
    if (!IsDigit(Peek())) return base::Fail(Unexpected("after decimal point in numeric literal"));
    while (IsDigit(Peek())) ++pos_;
  }
  if (Peek() == 'e' || Peek() == 'E') {
    ++pos_;
    if (Peek() == '+' || Peek() == '-') ++pos_;
    if (!IsDigit(Peek())) return base::Fail(Unexpected("in exponent of numeric literal"));
    while (IsDigit(Peek())) ++pos_;
  }
  return {};
}

// A two-state loop: expectValue tells whether a value or a separator comes next, and open holds
// the unclosed brackets. For [1,{"a":2}] it pushes [, skips 1, takes the comma, pushes {, takes
// the key and colon, skips 2, then pops twice and returns. Text after the value is not looked at.
base::Status JsonScanner::SkipValue() {
  // Iterative, so hostile nesting costs one byte of stack per level here and not a frame.
  std::vector<char> open;
  bool expectValue = true;
  while (true) {
    SkipSpace();
    if (expectValue) {
      const char c = Peek();
      if (AtEnd()) return base::Fail(Unexpected(""));
      if (c == '{' || c == '[') {
        // Tested before the push, so 10000 open brackets pass and the next one fails.
        if (open.size() >= kMaxDepth) return base::Fail("exceeded max depth");
        open.push_back(c);
        ++pos_;
        SkipSpace();
        // An empty container is closed only here, right after its opening bracket. That is why
        // [1,] fails: after a comma a value is required, and ] does not start one.
        if (Peek() == (c == '{' ? '}' : ']')) {
          ++pos_;
          open.pop_back();
          expectValue = false;
        } else if (c == '{') {
          if (Peek() != '"') return base::Fail(Unexpected("looking for beginning of object key string"));
          if (auto st = SkipString(); !st) return st;
          // Key and colon are taken together, so the next turn finds the member's value just as it
          // would find an array element.
          if (!Consume(':')) return base::Fail(Unexpected("after object key"));
        }
        if (open.empty()) return {};
        continue;
      }
      base::Status st;
      if (c == '"') {
        st = SkipString();
      } else if (c == '-' || IsDigit(c)) {
        st = SkipNumber();
      } else if (c == 't') {
        st = SkipLiteral("true");
      } else if (c == 'f') {
        st = SkipLiteral("false");
      } else if (c == 'n') {
        st = SkipLiteral("null");
      } else {
        return base::Fail(Unexpected("looking for beginning of value"));
      }
      if (!st) return st;
      expectValue = false;
      if (open.empty()) return {};
      continue;
    }
    // After a value inside a container: a comma or the container's end.
    const char top = open.back();
    const char c = Peek();
    if (c == ',' && !AtEnd()) {
      ++pos_;
      if (top == '{') {
        SkipSpace();
        if (Peek() != '"') return base::Fail(Unexpected("looking for beginning of object key string"));
        if (auto st = SkipString(); !st) return st;
        if (!Consume(':')) return base::Fail(Unexpected("after object key"));
      }
      expectValue = true;
    } else if (!AtEnd() && c == (top == '{' ? '}' : ']')) {
      ++pos_;
      open.pop_back();
      // Returning as soon as the last bracket closes keeps open non-empty whenever the code above
      // asks for its last element.
      if (open.empty()) return {};
    } else {
      return base::Fail(Unexpected(top == '{' ? "after object key:value pair" : "after array element"));
    }
  }
}

base::Result<std::string> JsonScanner::ReadString() {
  SkipSpace();
  if (Peek() != '"' || AtEnd()) return base::Fail(Unexpected("looking for beginning of string"));
  const size_t start = pos_;
  if (auto st = SkipString(); !st) return base::Fail(st.error());
  // The syntax is known to be valid from here on.
  const std::string_view body = text_.substr(start + 1, pos_ - start - 2);
  std::string out;
  out.reserve(body.size());
  for (size_t i = 0; i < body.size();) {
    // Plain ASCII runs, the bulk of terminal output, are copied whole.
    size_t run = i;
    while (run < body.size() && body[run] != '\\' && static_cast<unsigned char>(body[run]) < 0x80) ++run;
    if (run > i) {
      out.append(body, i, run - i);
      i = run;
      continue;
    }
    const char c = body[i];
    if (c != '\\') {
      const size_t n = Utf8SequenceLength(body, i);
      if (n == 0) {
        out += kReplacement;
        // Only one byte is passed over, so a broken sequence costs one U+FFFD per byte: E2 82 at
        // the end gives two.
        ++i;
      } else {
        out.append(body, i, n);
        i += n;
      }
      continue;
    }
    // The byte after a backslash exists, because SkipString refuses a string that ends in the
    // middle of an escape.
    const char e = body[i + 1];
    i += 2;
    switch (e) {
      case 'b':
        out += '\b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'u': {
        auto hex4 = [&](size_t at) {
          uint32_t v = 0;
          for (size_t k = 0; k < 4; ++k) v = v * 16 + static_cast<uint32_t>(HexValue(body[at + k]));
          return v;
        };
        uint32_t cp = hex4(i);
        i += 4;
        if (cp >= 0xD800 && cp < 0xDC00) {
          if (i + 6 <= body.size() && body[i] == '\\' && body[i + 1] == 'u') {
            const uint32_t lo = hex4(i + 2);
            if (lo >= 0xDC00 && lo < 0xE000) {
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
              i += 6;
            } else {
              cp = 0xFFFD;
            }
          } else {
            cp = 0xFFFD;
          }
        } else if (cp >= 0xDC00 && cp < 0xE000) {
          cp = 0xFFFD;
        }
        base::AppendUtf8(out, static_cast<char32_t>(cp));
        break;
      }
      default:
        out += e;
        break;  // '"', '\\', '/'
    }
  }
  return out;
}

base::Result<int64_t> JsonScanner::ReadInt64(std::string_view field) {
  SkipSpace();
  const size_t start = pos_;
  const char c = Peek();
  if (AtEnd()) return base::Fail(Unexpected(""));
  if (c != '-' && !IsDigit(c)) {
    std::string_view kind = c == '"' ? "string" : c == '{' ? "object" : c == '[' ? "array" : "bool";
    // Skipping the value first lets a syntax error inside it win over the type error.
    if (auto st = SkipValue(); !st) return base::Fail(st.error());
    return base::Fail(fmt::format("json: cannot unmarshal {} into field {} of type int64", kind, field));
  }
  if (auto st = SkipNumber(); !st) return base::Fail(st.error());
  const std::string_view num = text_.substr(start, pos_ - start);
  const bool neg = num.front() == '-';
  uint64_t mag = 0;
  bool ok = true;
  for (size_t i = neg ? 1 : 0; i < num.size(); ++i) {
    // A fraction or exponent is refused even when the value is whole, so 1.0 and 1e3 both fail.
    if (!IsDigit(num[i])) {
      ok = false;
      break;
    }
    const uint64_t d = static_cast<uint64_t>(num[i] - '0');
    // Tests for overflow before multiplying, since unsigned arithmetic would wrap silently.
    if (mag > (UINT64_MAX - d) / 10) {
      ok = false;
      break;
    }
    mag = mag * 10 + d;
  }
  const uint64_t limit = neg ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  if (!ok || mag > limit) {
    return base::Fail(fmt::format("json: cannot unmarshal number {} into field {} of type int64", num, field));
  }
  // 2^63 has no positive int64_t form to negate, so the minimum is returned directly.
  if (neg) return mag == (uint64_t{1} << 63) ? INT64_MIN : -static_cast<int64_t>(mag);
  return static_cast<int64_t>(mag);
}

// Checks no syntax and expects valid JSON; on other input, removing space could join tokens, as "1
// 2" would become "12".
void AppendCompactJson(std::string& out, std::string_view json) {
  out.reserve(out.size() + json.size());
  size_t i = 0;
  while (i < json.size()) {
    const char c = json[i];
    if (c == '"') {
      // Copy the whole string literal at once, stepping over escaped quotes.
      size_t j = i + 1;
      while (j < json.size()) {
        const void* hit = std::memchr(json.data() + j, '"', json.size() - j);
        if (hit == nullptr) {
          j = json.size();
          break;
        }
        j = static_cast<size_t>(static_cast<const char*>(hit) - json.data());
        // An odd run of backslashes means the quote is escaped and the search goes on; an even
        // run, as in "a\\", means it ends the string. The count stops at the opening quote.
        size_t backslashes = 0;
        while (j - backslashes > i + 1 && json[j - backslashes - 1] == '\\') ++backslashes;
        ++j;
        if (backslashes % 2 == 0) break;
      }
      out.append(json, i, j - i);
      i = j;
    } else {
      if (!IsSpace(c)) out += c;
      ++i;
    }
  }
}

void AppendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      size_t run = i + 1;
      while (run < s.size()) {
        const auto d = static_cast<unsigned char>(s[run]);
        if (d < 0x20 || d == '"' || d == '\\' || d >= 0x80) break;
        ++run;
      }
      out.append(s, i, run - i);
      i = run;
      continue;
    }
    if (c < 0x80) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (const std::string_view escape = base::CommonEscape(c); !escape.empty()) {
        out += escape;
      } else {
        // Control bytes with no short escape get four hex digits, the first two being zero.
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      }
      ++i;
      continue;
    }
    const size_t n = Utf8SequenceLength(s, i);
    if (n == 0) {
      out += kReplacement;
      ++i;
    } else if (n == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
               (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      // U+2028 and U+2029 end lines in JavaScript; keep them escaped as every JSON peer expects.
      out += static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
      // The two characters are E2 80 A8 and E2 80 A9, differing in the lowest bit, which the mask
      // above ignores.
      i += 3;
    } else {
      out.append(s, i, n);
      i += n;
    }
  }
  out += '"';
}

}  // namespace zu::protocol
