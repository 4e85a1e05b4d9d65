#pragma once
// Random Grep patterns and texts for comparing the fast engine with the plain search.

#include <random>
#include <string>
#include <vector>

namespace zu::runner::searchtest {

// Random patterns and texts from a small alphabet, so that matches, near misses, line
// edges and folding all come up often.
class RandomGrep {
 public:
  explicit RandomGrep(unsigned seed) : rng_(seed) {}

  std::string Pattern() {
    static const std::vector<std::string> kAtoms = {
        "a", "b", "ab", "ba", "foo", "Foo", "bar",   ".",         "[ab]",      "[^a]", "\\s", "\\w", "\\d", "\\b",
        "^", "$", "é",  "日", "\\.", "_",   "[0-9]", "(?:ab|ba)", "(foo|bar)", "(a|)", "\\r", "K",   "s"};
    static const std::vector<std::string> kReps = {"", "", "", "*", "+", "?", "{2}", "{0,2}", "{1,}"};
    std::string p;
    if (rng_() % 4 == 0) p = "(?i)";
    int n = 1 + static_cast<int>(rng_() % 4);
    for (int i = 0; i < n; ++i) {
      p += kAtoms[rng_() % kAtoms.size()];
      p += kReps[rng_() % kReps.size()];
      if (rng_() % 8 == 0) p += "|";
    }
    return p;
  }

  std::string Text() {
    static const std::vector<std::string> kPieces = {"a",  "b",  "ab",           "foo", "FOO", "bar", " ",
                                                     "\n", "\n", "\r\n",         "1",   "é",   "日",  "_",
                                                     ".",  "k",  "\xE2\x84\xAA", "S",   "ſ"};
    std::string s;
    int n = static_cast<int>(rng_() % 60);
    for (int i = 0; i < n; ++i) s += kPieces[rng_() % kPieces.size()];
    if (rng_() % 25 == 0) s.insert(rng_() % (s.size() + 1), 1, '\0');
    if (rng_() % 25 == 0) s.insert(rng_() % (s.size() + 1), 1, '\xFF');
    return s;
  }

  size_t Limit() { return rng_() % 3 == 0 ? 1 + rng_() % 3 : 1000; }
  std::mt19937& Rng() { return rng_; }

 private:
  std::mt19937 rng_;
};

}  // namespace zu::runner::searchtest
