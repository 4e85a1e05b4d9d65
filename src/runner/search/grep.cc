#include "runner/search/grep.h"

#include <cstdint>
#include <cstring>

#include "runner/search/glob.h"

namespace zu::runner {
namespace {

// Whether a search over the whole buffer in multi-line mode finds a match in every line
// that matches on its own: "^", "$", "\b" and "\B" then see a line's edges exactly as the
// line alone would, but "\A" and "\z" do not, and a flag group could switch multi-line
// mode back off. Anything that looks like either keeps the plain per-line search.
bool MultilineScanIsSound(std::string_view p) {
  for (size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '\\') {
      if (i + 1 < p.size() && (p[i + 1] == 'A' || p[i + 1] == 'z')) return false;
      ++i;
    } else if (p[i] == '(' && i + 1 < p.size() && p[i + 1] == '?') {
      for (size_t j = i + 2; j < p.size() && p[j] != ')' && p[j] != ':'; ++j) {
        if (p[j] == '-') return false;
      }
    }
  }
  return true;
}

size_t CountNewlines(const char* p, size_t n) {
  size_t c = 0;
  for (size_t i = 0; i < n; ++i) c += p[i] == '\n';
  return c;
}

void AppendLine(std::string& out, std::string_view name, size_t number, std::string_view text) {
  if (!out.empty()) out += '\n';
  out.append(name);
  out += ':';
  out += std::to_string(number);
  out += ':';
  out.append(text);
}

}  // namespace

base::Result<GrepMatcher> GrepMatcher::Compile(std::string_view pattern) {
  auto line = CompileRegex(pattern);
  if (!line) return std::unexpected(line.error());
  GrepMatcher m;
  m.line_ = std::move(*line);
  if (auto lits = FindRequiredLiterals(pattern)) {
    m.literals_.emplace(std::move(*lits));
  } else if (MultilineScanIsSound(pattern)) {
    std::string expr = "(?m)";
    expr.append(pattern);
    if (auto buffer = CompileRegex(expr)) m.buffer_ = std::move(*buffer);
  }
  return m;
}

bool GrepMatcher::MatchesLine(std::string_view line) const {
  return RE2::PartialMatch(re2::StringPiece(line.data(), line.size()), *line_);
}

void GrepMatcher::SearchContent(std::string_view name, std::string_view content, std::string& out, size_t& count,
                                size_t limit) const {
  const size_t n = content.size();
  const char* base = content.data();
  const re2::StringPiece whole(base, n);
  bool checked = false;  // the text test runs once, and only for content that has a match
  size_t pos = 0;        // start of the first line not yet decided
  size_t number = 1;     // its line number
  while (pos <= n && count < limit) {
    size_t cand = pos;
    if (literals_) {
      cand = literals_->Find(content, pos);
    } else if (buffer_) {
      re2::StringPiece m;
      cand = buffer_->Match(whole, pos, n, RE2::UNANCHORED, &m, 1) ? static_cast<size_t>(m.data() - base)
                                                                   : std::string_view::npos;
    }
    if (cand == std::string_view::npos) return;
    size_t start = pos;
    if (cand > pos) {
      const size_t nl = content.substr(pos, cand - pos).rfind('\n');
      if (nl != std::string_view::npos) start = pos + nl + 1;
    }
    number += CountNewlines(base + pos, start - pos);
    const void* nl = cand < n ? std::memchr(base + cand, '\n', n - cand) : nullptr;
    size_t end = nl == nullptr ? n : static_cast<size_t>(static_cast<const char*>(nl) - base);
    std::string_view line = content.substr(start, end - start);
    if (MatchesLine(line)) {
      if (!checked) {
        if (!IsSearchableText(content)) return;
        checked = true;
      }
      AppendLine(out, name, number, line);
      ++count;
    }
    if (end == n) return;
    pos = end + 1;
    ++number;
  }
}

bool IsSearchableText(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  if (std::memchr(p, 0, n) != nullptr) return false;
  size_t i = 0;
  while (i < n) {
    // Source text is mostly ASCII: skip it sixteen bytes at a time.
    while (i + 16 <= n) {
      uint64_t a, b;
      std::memcpy(&a, p + i, 8);
      std::memcpy(&b, p + i + 8, 8);
      if (((a | b) & 0x8080808080808080ULL) != 0) break;
      i += 16;
    }
    if (i >= n) break;
    unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;  // overlong
      if (c == 0xED) hi = 0x9F;  // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;  // overlong
      if (c == 0xF4) hi = 0x8F;  // above U+10FFFF
    } else {
      return false;
    }
    if (i + len > n) return false;
    if (p[i + 1] < lo || p[i + 1] > hi) return false;
    for (size_t k = 2; k < len; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

}  // namespace zu::runner
