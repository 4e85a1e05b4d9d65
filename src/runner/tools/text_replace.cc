#include "runner/tools/text_replace.h"

#include <cstdint>

namespace zu::runner {
namespace {

// Length of the UTF-8 sequence at `s[i]`, or 1 when it is not a valid one (overlong
// forms, surrogates and values past U+10FFFF included).
size_t CharLen(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  uint8_t c = b(i);
  if (c < 0x80) return 1;
  size_t n = 0;
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  if (i + n > s.size()) return 1;
  if (b(i + 1) < lo || b(i + 1) > hi) return 1;
  for (size_t k = 2; k < n; ++k) {
    if (b(i + k) < 0x80 || b(i + k) > 0xBF) return 1;
  }
  return n;
}

size_t CharCount(std::string_view s) {
  size_t count = 0;
  for (size_t i = 0; i < s.size(); i += CharLen(s, i)) ++count;
  return count;
}

}  // namespace

size_t CountOccurrences(std::string_view text, std::string_view needle) {
  if (needle.empty()) return CharCount(text) + 1;
  size_t count = 0;
  for (size_t i = text.find(needle); i != std::string_view::npos; i = text.find(needle, i + needle.size())) ++count;
  return count;
}

std::string ReplaceOccurrences(std::string_view text, std::string_view needle, std::string_view replacement, bool all) {
  std::string out;
  if (needle.empty()) {
    out.reserve(text.size() + replacement.size() * (all ? CharCount(text) + 1 : 1));
    out.append(replacement);
    if (!all) {
      out.append(text);
      return out;
    }
    for (size_t i = 0; i < text.size();) {
      size_t n = CharLen(text, i);
      out.append(text.substr(i, n));
      out.append(replacement);
      i += n;
    }
    return out;
  }
  size_t from = 0;
  for (size_t i = text.find(needle); i != std::string_view::npos; i = text.find(needle, from)) {
    out.append(text.substr(from, i - from));
    out.append(replacement);
    from = i + needle.size();
    if (!all) break;
  }
  out.append(text.substr(from));
  return out;
}

}  // namespace zu::runner
