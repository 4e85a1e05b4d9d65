#pragma once
// Literal pre-filtering for Grep: texts of which every match of a regular expression must
// contain at least one, and a scanner that finds them in a whole buffer. A line without
// any of them cannot match, so the expression only runs on the few lines that have one.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zu::runner {

struct RequiredLiterals {
  std::vector<std::string> needles;  // every match contains at least one of these
  bool foldCase = false;             // compare ASCII letters without regard to case
};

// The literals that every match of `pattern` (RE2 syntax) must contain, or nullopt when
// the pattern uses anything this reader does not understand for certain. Only a pattern
// known to compile may be passed. With case folding, needles holding letters that fold to
// characters outside ASCII (k, s) or bytes outside ASCII are refused, because the scanner
// compares ASCII only.
std::optional<RequiredLiterals> FindRequiredLiterals(std::string_view pattern);

// Finds the needles by one rare byte of each, then checks the needle around each hit.
class LiteralScanner {
 public:
  explicit LiteralScanner(RequiredLiterals lits);

  // The smallest position at or after `from` that holds the rare byte of a needle
  // occurrence, or npos. Needles never hold "\n", so the occurrence lies in the line around
  // the returned position; a caller that starts each search at a line start misses none.
  size_t Find(std::string_view text, size_t from) const;

 private:
  bool VerifyAt(std::string_view text, size_t hit) const;
  size_t ScanBytes(std::string_view text, size_t from) const;

  RequiredLiterals lits_;
  std::vector<size_t> offsets_;                      // the rare byte's offset in each needle
  std::vector<unsigned char> probeBytes_;            // distinct bytes searched for
  std::array<std::vector<uint16_t>, 256> byByte_{};  // needles whose rare byte is this byte
};

}  // namespace zu::runner
