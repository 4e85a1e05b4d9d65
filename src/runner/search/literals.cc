/*
 * Finds, for a regular expression, a small set of strings of which every match must contain at
 * least one, and scans text for them faster than the expression could. A cautious parser reads the
 * pattern and keeps the most selective set it can prove; a final filter then rejects sets that the
 * scanner would handle slowly or wrongly. The scanner indexes an accepted set once, by one rare
 * byte per needle, and each search alternates between jumping to such a byte and comparing the
 * needle around it. A hit is only a candidate, which GrepMatcher confirms by running the
 * expression on the line. A needle missing from the set would lose matches for good, so any doubt
 * gives up the pre-filter instead.
 */
#include "runner/search/literals.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zu::runner {
namespace {

// More needles than this scan slower than the expression itself would.
constexpr size_t kMaxNeedles = 16;
// Nesting deeper than this is not worth reading; such a pattern simply gets no pre-filter.
constexpr int kMaxDepth = 64;

// A rough guide to how common each byte is in source code and prose (larger is more
// common). Only the order matters: the scanner probes for the least common byte of each
// needle, so a misjudged byte costs speed, never a result.
int ByteScore(unsigned char c) {
  // In valid UTF-8 the bytes 0x80 to 0xBF continue a character and the ones above start it.
  if (c >= 0x80) return c < 0xC0 ? 30 : 25;
  if (c >= 'a' && c <= 'z') {
    static constexpr int kLower[26] = {140, 65,  90, 90, 170, 75,  70,  90, 130, 25, 45, 100, 80,
                                       125, 135, 75, 20, 120, 110, 150, 85, 50,  60, 30, 60,  22};
    return kLower[c - 'a'];
  }
  if (c >= 'A' && c <= 'Z') {
    static constexpr int kUpper[26] = {45, 35, 45, 40, 50, 35, 30, 25, 40, 10, 12, 35, 35,
                                       40, 35, 40, 8,  40, 50, 50, 15, 12, 14, 10, 12, 8};
    return kUpper[c - 'A'];
  }
  if (c >= '0' && c <= '9') return c <= '2' ? 60 : 40;
  switch (c) {
    case ' ':
      return 255;
    case '\n':
      return 150;
    case '\t':
      return 100;
    case '(':
    case ')':
    case '.':
      return 90;
    case '-':
    case ':':
    case ';':
    case '"':
    case '\'':
    case '=':
    case ',':
    case '/':
    case '_':
      return 70;
    case '{':
    case '}':
    case '[':
    case ']':
    case '<':
    case '>':
    case '+':
    case '*':
      return 40;
    case '\r':
      return 20;
    default:
      return c < 0x20 || c == 0x7F ? 1 : 20;
  }
}

unsigned char LowerAscii(unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; }
unsigned char UpperAscii(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

// What one piece of the pattern demands: when known, every match of the piece contains at least
// one string of `set`.
struct Req {
  bool known = false;  // false: nothing is required, anything may match
  std::vector<std::string> set;
};

// An empty set yields SIZE_MAX, so this means something only for a known requirement.
size_t MinLength(const Req& r) {
  size_t m = SIZE_MAX;
  for (const std::string& s : r.set) m = std::min(m, s.size());
  return m;
}

// Longer shortest needle first, then fewer needles.
bool Better(const Req& a, const Req& b) {
  // An unknown requirement never replaces a known one. Otherwise {"Name"} beats {"get", "set"}
  // because 4 > 3, and {"abc"} beats {"get", "set"} on the count.
  if (!a.known) return false;
  if (!b.known) return true;
  size_t la = MinLength(a), lb = MinLength(b);
  if (la != lb) return la > lb;
  return a.set.size() < b.set.size();
}

// Judges by the lead byte alone; 0 marks a byte that cannot start a character, which the parser
// turns into failure.
size_t Utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC0 && lead < 0xE0) return 2;
  if (lead >= 0xE0 && lead < 0xF0) return 3;
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  return 0;
}

bool IsAsciiPunct(unsigned char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

// A reader of just enough RE2 syntax to find required literals. Whatever it is not sure
// about sets `ok` false, and the caller then uses no pre-filter at all.
class Parser {
 public:
  explicit Parser(std::string_view p) : p_(p) {}

  // A parse that stops early, as at the stray ")" in "ab)c", is rejected by the test of `i_`
  // against the end.
  std::optional<RequiredLiterals> Run() {
    RequiredLiterals out;
    if (p_.starts_with("(?i)")) {
      out.foldCase = true;
      i_ = 4;
    }
    Req r = Alternation(0);
    if (!ok_ || i_ != p_.size() || !r.known) return std::nullopt;
    out.needles = std::move(r.set);
    return out;
  }

 private:
  // The upper bound is not kept, since only the minimum decides whether the repeated item is
  // required.
  struct Repeat {
    bool present = false;
    long min = 1;
  };

  bool More() const { return i_ < p_.size(); }
  char Peek() const { return p_[i_]; }
  // An unknown requirement and a failure return the same empty value, so callers must test `ok_`
  // after each nested parse to tell them apart.
  Req Fail() {
    ok_ = false;
    return {};
  }

  // A match may take any branch, so the needles of all branches are joined, and one branch without
  // a requirement ("abc|.*") leaves the whole unknown. Parsing still goes on to the end of the
  // alternation, so that the caller finds its ")".
  Req Alternation(int depth) {
    Req acc = Concatenation(depth);
    if (!ok_) return {};
    bool allKnown = acc.known;
    while (More() && Peek() == '|') {
      ++i_;
      Req r = Concatenation(depth);
      if (!ok_) return {};
      if (!r.known) allKnown = false;
      acc.set.insert(acc.set.end(), r.set.begin(), r.set.end());
    }
    if (!allKnown) return {};
    std::sort(acc.set.begin(), acc.set.end());
    acc.set.erase(std::unique(acc.set.begin(), acc.set.end()), acc.set.end());
    // Too many needles make only this alternation unknown, not the parse a failure: a literal
    // elsewhere in the pattern can still serve.
    if (acc.set.size() > kMaxNeedles) return {};
    return acc;
  }

  // All parts of a sequence must match, so any single one is a valid requirement and the best is
  // kept. `run` gathers literals that are surely adjacent: "foo\d+barbaz" gives "foo", broken off
  // at "\d", then "barbaz", which wins with 6 bytes against 3.
  Req Concatenation(int depth) {
    Req best;
    std::string run;
    auto flush = [&] {
      if (run.empty()) return;
      Req r{true, {run}};
      if (Better(r, best)) best = std::move(r);
      run.clear();
    };
    while (More() && Peek() != '|' && Peek() != ')') {
      char c = Peek();
      if (c == '(') {
        ++i_;
        if (More() && Peek() == '?') {
          if (p_.substr(i_).starts_with("?:")) {
            i_ += 2;
          } else if (p_.substr(i_).starts_with("?P<") || p_.substr(i_).starts_with("?<")) {
            size_t close = p_.find('>', i_);
            if (close == std::string_view::npos) return Fail();
            i_ = close + 1;
          } else {
            return Fail();  // flags change what the literals mean
          }
        }
        if (depth >= kMaxDepth) return Fail();
        Req group = Alternation(depth + 1);
        if (!ok_ || !More() || Peek() != ')') return Fail();
        ++i_;
        Repeat rep = ParseRepeat();
        if (!ok_) return {};
        // The group's text lies between what precedes and what follows it, so the run ends here
        // even when the group is optional. An optional group itself requires nothing.
        flush();
        if (rep.min >= 1 && Better(group, best)) best = std::move(group);
        continue;
      }

      // Stays empty when the item consumes text that cannot be named, or none at all; such an item
      // ends the run.
      std::string lit;
      if (c == '\\') {
        if (i_ + 1 >= p_.size()) return Fail();
        auto e = static_cast<unsigned char>(p_[i_ + 1]);
        i_ += 2;
        if (IsAsciiPunct(e)) {
          lit.assign(1, static_cast<char>(e));
        } else {
          switch (e) {
            case 't':
              lit = "\t";
              break;
            case 'r':
              lit = "\r";
              break;
            case 'f':
              lit = "\f";
              break;
            case 'v':
              lit = "\v";
              break;
            case 'a':
              lit = "\a";
              break;
            case 'd':
            case 'D':
            case 'w':
            case 'W':
            case 's':
            case 'S':
            case 'b':
            case 'B':
            case 'A':
            case 'z':
              break;  // a class or an assertion: no literal
            case 'p':
            case 'P':
              // The class name must be skipped in both forms, "\pN" and "\p{Greek}", or its
              // letters would be read as required text.
              if (More() && Peek() == '{') {
                size_t close = p_.find('}', i_);
                if (close == std::string_view::npos) return Fail();
                i_ = close + 1;
              } else if (More() && static_cast<unsigned char>(Peek()) < 0x80) {
                ++i_;
              } else {
                return Fail();
              }
              break;
            default:
              return Fail();
          }
        }
      } else if (c == '[') {
        if (!SkipClass()) return Fail();
      } else if (c == '.' || c == '^' || c == '$') {
        ++i_;
      } else if (c == '*' || c == '+' || c == '?' || c == '{') {
        // A repetition was already consumed with its item, so an operator met here has nothing to
        // apply to, or is a "{" that opens no count.
        return Fail();
      } else {
        // Takes the whole character, so that a repetition after it covers all its bytes and not
        // just the last one.
        size_t len = Utf8Length(static_cast<unsigned char>(c));
        if (len == 0 || i_ + len > p_.size()) return Fail();
        lit.assign(p_.substr(i_, len));
        i_ += len;
      }
      Repeat rep = ParseRepeat();
      if (!ok_) return {};
      if (lit.empty()) {
        flush();
      } else if (!rep.present) {
        run += lit;
      } else if (rep.min == 0) {
        // The optional character is left out: "colou?r" yields "colo" and then "r", never "colou".
        flush();
      } else {
        // Required once, but whatever follows is no longer next to the run.
        run += lit;
        flush();
      }
    }
    flush();
    return best;
  }

  // Moves `i_` only past a complete repetition; for "{2,5}" the minimum is 2.
  Repeat ParseRepeat() {
    Repeat r;
    if (!More()) return r;
    char c = Peek();
    if (c == '*' || c == '?') {
      r = {true, 0};
      ++i_;
    } else if (c == '+') {
      r = {true, 1};
      ++i_;
    } else if (c == '{') {
      size_t j = i_ + 1;
      long min = 0;
      size_t digits = 0;
      // Nine digits fit even a 32-bit long. A longer count leaves a digit where "," or "}" is
      // expected, so it is not taken as a repetition and the parse fails.
      while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9' && digits < 9) {
        min = min * 10 + (p_[j] - '0');
        ++j;
        ++digits;
      }
      if (digits == 0) return r;  // not a repetition: RE2 takes "{" literally; the caller gives up
      if (j < p_.size() && p_[j] == ',') {
        ++j;
        while (j < p_.size() && p_[j] >= '0' && p_[j] <= '9') ++j;
      }
      if (j >= p_.size() || p_[j] != '}') return r;
      r = {true, min};
      i_ = j + 1;
    } else {
      return r;
    }
    // Non-greedy matching changes which match is preferred, not how often the item must occur.
    if (More() && Peek() == '?') ++i_;  // non-greedy
    return r;
  }

  // Starts on the "[" and steps past the closing "]"; false when the class is not closed.
  bool SkipClass() {
    ++i_;  // '['
    if (More() && Peek() == '^') ++i_;
    if (More() && Peek() == ']') ++i_;  // a leading ']' is a member
    while (More()) {
      char c = Peek();
      if (c == ']') {
        ++i_;
        return true;
      }
      // Skips the escaped character too, so "\]" does not close the class. A backslash at the very
      // end moves `i_` beyond the pattern, which ends the loop with false.
      if (c == '\\') {
        i_ += 2;
        continue;
      }
      // The "]" inside "[:alpha:]" must not be taken for the end of the class.
      if (c == '[' && i_ + 1 < p_.size() && p_[i_ + 1] == ':') {
        size_t close = p_.find(":]", i_ + 2);
        if (close == std::string_view::npos) return false;
        i_ = close + 2;
        continue;
      }
      ++i_;
    }
    return false;
  }

  std::string_view p_;
  size_t i_ = 0;
  bool ok_ = true;
};

}  // namespace

std::optional<RequiredLiterals> FindRequiredLiterals(std::string_view pattern) {
  std::optional<RequiredLiterals> lits = Parser(pattern).Run();
  if (!lits || lits->needles.empty()) return std::nullopt;
  // One unfit needle discards the whole set, because dropping it alone would lose the matches of
  // its branch. A newline is unfit because Find's result must lie on the same line as the entire
  // needle. Case-folded needles are lowered here, and the scanner relies on that.
  for (std::string& n : lits->needles) {
    // One-byte needles would stop the scanner at too many places to pay for themselves.
    if (n.size() < 2 || n.find('\n') != std::string::npos) return std::nullopt;
    if (lits->foldCase) {
      for (char& ch : n) {
        auto u = static_cast<unsigned char>(ch);
        // RE2 folds K and S with the Kelvin sign and the long s, which ASCII comparison misses.
        if (u >= 0x80 || u == 'k' || u == 'K' || u == 's' || u == 'S') return std::nullopt;
        ch = static_cast<char>(LowerAscii(u));
      }
    }
  }
  return lits;
}

// Picks each needle's probe byte: "struct Foo" is probed at offset 7, as "F" scores 35 and all
// else more. With case folding both cases count, so "max" is probed at "x" (30 + 10) and both "x"
// and "X" are entered. Ties keep the earliest offset.
LiteralScanner::LiteralScanner(RequiredLiterals lits) : lits_(std::move(lits)) {
  for (size_t j = 0; j < lits_.needles.size(); ++j) {
    const std::string& n = lits_.needles[j];
    size_t bestOff = 0;
    int bestScore = INT32_MAX;
    for (size_t k = 0; k < n.size(); ++k) {
      auto u = static_cast<unsigned char>(n[k]);
      int score = lits_.foldCase ? ByteScore(LowerAscii(u)) + ByteScore(UpperAscii(u)) : ByteScore(u);
      if (score < bestScore) {
        bestScore = score;
        bestOff = k;
      }
    }
    offsets_.push_back(bestOff);
    auto b = static_cast<unsigned char>(n[bestOff]);
    std::vector<unsigned char> variants{b};
    if (lits_.foldCase && UpperAscii(b) != b) variants.push_back(UpperAscii(b));
    for (unsigned char v : variants) {
      byByte_[v].push_back(static_cast<uint16_t>(j));
      if (std::find(probeBytes_.begin(), probeBytes_.end(), v) == probeBytes_.end()) probeBytes_.push_back(v);
    }
  }
}

// `hit` is the place of a probe byte, so each needle sharing that byte is tried at `hit` minus its
// own offset. Testing `hit < off` first keeps the subtraction from wrapping around near the start
// of the text.
bool LiteralScanner::VerifyAt(std::string_view text, size_t hit) const {
  for (uint16_t j : byByte_[static_cast<unsigned char>(text[hit])]) {
    const std::string& n = lits_.needles[j];
    size_t off = offsets_[j];
    if (hit < off || hit - off + n.size() > text.size()) continue;
    const char* s = text.data() + (hit - off);
    if (!lits_.foldCase) {
      if (std::memcmp(s, n.data(), n.size()) == 0) return true;
      continue;
    }
    // Only the text is lowered, since the needle already is.
    bool same = true;
    for (size_t k = 0; k < n.size() && same; ++k) {
      same = LowerAscii(static_cast<unsigned char>(s[k])) == static_cast<unsigned char>(n[k]);
    }
    if (same) return true;
  }
  return false;
}

// Returns the first position at or after `from` holding any probe byte, whichever path finds it.
size_t LiteralScanner::ScanBytes(std::string_view text, size_t from) const {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t n = text.size();
  if (from >= n) return std::string_view::npos;
  if (probeBytes_.size() == 1) {
    const void* hit = std::memchr(p + from, probeBytes_[0], n - from);
    return hit == nullptr ? std::string_view::npos : static_cast<size_t>(static_cast<const unsigned char*>(hit) - p);
  }
  size_t i = from;
#if defined(__SSE2__)
  if (probeBytes_.size() <= 8) {
    __m128i probes[8];
    size_t np = probeBytes_.size();
    for (size_t k = 0; k < np; ++k) probes[k] = _mm_set1_epi8(static_cast<char>(probeBytes_[k]));
    for (; i + 16 <= n; i += 16) {
      __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
      __m128i eq = _mm_cmpeq_epi8(block, probes[0]);
      for (size_t k = 1; k < np; ++k) eq = _mm_or_si128(eq, _mm_cmpeq_epi8(block, probes[k]));
      // The lowest set bit belongs to the lowest address, so the earliest hit in the block is
      // returned.
      if (int mask = _mm_movemask_epi8(eq); mask != 0) return i + static_cast<size_t>(__builtin_ctz(mask));
    }
  }
#endif
  // Covers the last bytes short of a full block, and the whole range when there are too many
  // probes for the block loop or no SSE2.
  for (; i < n; ++i) {
    if (!byByte_[p[i]].empty()) return i;
  }
  return std::string_view::npos;
}

// Returns the position of the probe byte inside the needle, not the needle's start. Hits come in
// ascending order and needles hold no newline, so no line between `from` and the result's line
// contains a needle, and SearchContent may skip them.
size_t LiteralScanner::Find(std::string_view text, size_t from) const {
  while (from < text.size()) {
    size_t hit = ScanBytes(text, from);
    if (hit == std::string_view::npos) return hit;
    if (VerifyAt(text, hit)) return hit;
    from = hit + 1;
  }
  return std::string_view::npos;
}

}  // namespace zu::runner
