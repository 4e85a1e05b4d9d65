/*
 * Handles text at byte level, with DecodeUtf8 as the shared gate: trimming, quoting, validation,
 * repair and the JSON budget advance by the length it returns, and a length of 0 makes them stop
 * or treat a single byte as bad. Case folding, splitting, joining and percent escaping work on
 * bytes without decoding. No state is kept between calls. TrimSpace returns a view into its
 * argument, so the caller's text must outlive the result.
 */
#include "base/strings.h"

#include <cstdint>
#include <cstdlib>

namespace zu::base {
namespace {

// Bytes from 0x80 up pass through unchanged, so folding cannot damage a UTF-8 sequence.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Decodes one UTF-8 sequence at s[i]; returns the code point and its length, or length 0
// when the bytes there are not valid UTF-8.
struct Decoded {
  char32_t cp;
  size_t len;
};

// Needs i < s.size(), as s[i] is read unchecked. The lead byte gives the length and the top bits,
// and each continuation byte adds six more: C3 A9 starts as 0x03, then (0x03 << 6) | 0x29 gives
// 0xE9 with length 2.
Decoded DecodeUtf8(std::string_view s, size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1};
  size_t len;
  char32_t cp;
  char32_t min;
  if ((b0 & 0xE0) == 0xC0) {
    len = 2, cp = b0 & 0x1F, min = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, cp = b0 & 0x0F, min = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot begin a sequence.
    return {0, 0};
  }
  if (i + len > s.size()) return {0, 0};
  for (size_t k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return {0, 0};
    cp = (cp << 6) | (b & 0x3F);
  }
  // Overlong forms fail here: C0 80 decodes to 0, below the two-byte minimum of 0x80. Surrogates
  // and values past U+10FFFF fail too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {0, 0};
  return {cp, len};
}

bool IsSpace(char32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// Printable in the sense of a terminal: not a control, not a line/paragraph separator,
// not a private-use or unassigned-looking format character we know of.
bool IsPrintable(char32_t c) {
  if (c < 0x20 || (c >= 0x7F && c < 0xA0)) return false;
  if (c == 0xAD) return false;
  if (c >= 0x2028 && c <= 0x202E) return false;
  if (c >= 0x2060 && c <= 0x206F) return false;
  if (c == 0xFEFF || c == 0xFFFE || c == 0xFFFF) return false;
  if (c >= 0xE000 && c <= 0xF8FF) return false;
  if (c == 0x200B || c == 0x200C || c == 0x200D || c == 0x200E || c == 0x200F) return false;
  // Blanks such as U+00A0 or U+3000 are easily mistaken for a plain space, so Quote must show them
  // as escapes.
  if (IsSpace(c) && c != ' ') return false;
  return true;
}

}  // namespace

// Callers must pass a valid code point, since cp is not checked: a surrogate would give three
// bytes that DecodeUtf8 refuses. U+20AC takes the three-byte branch and becomes E2 82 AC.
void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string PercentEscape(std::string_view s, std::string_view keep) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    // The unsigned copy keeps c >> 4 within 0 to 15; a negative char would index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    const bool plain =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || keep.find(ch) != keep.npos;
    if (plain) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    Decoded d = DecodeUtf8(s, start);
    if (d.len == 0 || !IsSpace(d.cp)) break;
    start += d.len;
  }
  size_t end = s.size();
  while (end > start) {
    // Step back to the start of the last sequence.
    size_t k = end - 1;
    while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80 && end - k < 4) --k;
    Decoded d = DecodeUtf8(s, k);
    // The sequence must end exactly at end. In "a \x80" the step back lands on the space, which
    // ends at 2 and not 3, so the stray byte stops the trim.
    if (d.len == 0 || k + d.len != end || !IsSpace(d.cp)) break;
    end = k;
  }
  return s.substr(start, end - start);
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = LowerAscii(c);
  return out;
}

// Without copies: the search walk asks this of every name it lists.
bool EqualFold(std::string_view a, std::string_view b) {
  // Folding ASCII never changes the length, so texts of different sizes cannot match.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  // An empty separator would be found at pos again and again without moving on, so the text is
  // returned whole.
  if (sep.empty()) {
    out.emplace_back(s);
    return out;
  }
  size_t pos = 0;
  while (true) {
    size_t next = s.find(sep, pos);
    if (next == std::string_view::npos) {
      // The tail is added even when empty, so there is always at least one element: "" gives one
      // empty string and "a," gives "a" and "".
      out.emplace_back(s.substr(pos));
      return out;
    }
    out.emplace_back(s.substr(pos, next - pos));
    pos = next + sep.size();
  }
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += sep;
    out += parts[i];
  }
  return out;
}

std::string Quote(std::string_view s) {
  static const char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  size_t i = 0;
  while (i < s.size()) {
    Decoded d = DecodeUtf8(s, i);
    if (d.len == 0) {
      const auto b = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
      ++i;
      continue;
    }
    const char32_t c = d.cp;
    i += d.len;
    // Tested before IsPrintable, which accepts both characters and would let them out unescaped.
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (IsPrintable(c)) {
      AppendUtf8(out, c);
    } else {
      switch (c) {
        case '\a':
          out += "\\a";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\v':
          out += "\\v";
          break;
        default: {
          if (const std::string_view escape = CommonEscape(c); !escape.empty()) {
            out += escape;
            break;
          }
          int digits;
          if (c < 0x80) {
            out += "\\x", digits = 2;
          } else if (c < 0x10000) {
            out += "\\u", digits = 4;
          } else {
            out += "\\U", digits = 8;
          }
          for (int k = digits - 1; k >= 0; --k) out += kHex[(c >> (4 * k)) & 0xF];
        }
      }
    }
  }
  out += '"';
  return out;
}

bool ValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Fast path over ASCII.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    Decoded d = DecodeUtf8(s, i);
    if (d.len == 0) return false;
    i += d.len;
  }
  return true;
}

std::string ToValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    Decoded d = DecodeUtf8(s, i);
    if (d.len == 0) {
      // These bytes are U+FFFD. Just one input byte is skipped, so a cut-off E2 82 yields two
      // replacements.
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, d.len));
      i += d.len;
    }
  }
  return out;
}

size_t JsonTextPrefix(std::string_view s, size_t budget) {
  size_t used = 0;
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t len = 1;
    size_t cost = 1;
    if (c < 0x80) {
      if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
        cost = 2;
      } else if (c < 0x20) {
        cost = 6;
      }
    } else {
      const Decoded d = DecodeUtf8(s, i);
      len = d.len == 0 ? 1 : d.len;
      // Agrees with ToValidUtf8, which writes three bytes for each bad one.
      cost = d.len == 0 ? 3 : d.len;
    }
    // A character is taken whole or not at all. With a budget of 4, the text a"é costs 1, 2 and 2;
    // the last would make 5, so the result is 2.
    if (used + cost > budget) break;
    used += cost;
    i += len;
  }
  return i;
}

}  // namespace zu::base
