// The fast Grep engine against the plain per-line algorithm, on chosen and random input.

#include <random>
#include <string>
#include <vector>

#include "base/fs.h"
#include "random_grep.h"
#include "runner/search/glob.h"
#include "runner/search/grep.h"
#include "runner/search/literals.h"
#include "runner/search/walk.h"
#include "search_fixture.h"

namespace zu::runner {
namespace {

using searchtest::RandomGrep;
using searchtest::ReferenceSearch;

// A line can match only if it contains at least one of the needles, so text without them can be
// skipped. A pattern that cannot be read with certainty must give no needles, since a wrong one
// would hide matches.
TEST(RequiredLiterals, Extraction) {
  struct Case {
    const char* pattern;
    // Compared in order, and the expected lists are sorted: "(fooBar|bazQux)_[0-9]+" gives bazQux
    // first. Within a branch the longest required piece is chosen, and the earlier one on a tie:
    // "foo.*barbaz" gives barbaz, "foo.*bar" gives foo.
    std::vector<std::string> needles;  // empty: no pre-filter
    // True when the pattern starts with (?i); the needles are then in lower case.
    bool fold;
  } cases[] = {
      {"Xyzzy7Plugh", {"Xyzzy7Plugh"}, false},
      {"(fooBar|bazQux)_[0-9]+", {"bazQux", "fooBar"}, false},
      {"foo.*barbaz", {"barbaz"}, false},
      {"foo.*bar", {"foo"}, false},
      {"abc?d", {"ab"}, false},
      {"ab+cd", {"ab"}, false},
      {"x(ab)*cd", {"cd"}, false},
      {"[ab]+cde", {"cde"}, false},
      {"[]x]yz", {"yz"}, false},
      {"[[:alpha:]]yz", {"yz"}, false},
      {"\\.cpp$", {".cpp"}, false},
      {"^\\s*#include", {"#include"}, false},
      {"foo|ba", {"ba", "foo"}, false},
      {"(?:ab|cd)ef|gh", {"ef", "gh"}, false},
      {"(?P<n>abc)", {"abc"}, false},
      {"(?i)Xyzzy7Plugh", {"xyzzy7plugh"}, true},
      {"日本語", {"日本語"}, false},
      {"\\tab", {"\tab"}, false},
      {"ab{0,3}", {}, false},    // "a" alone is too short to pay
      {"a|bc", {}, false},       // one branch requires only "a"
      {"foo|", {}, false},       // the empty branch requires nothing
      {"(?i)ask", {}, false},    // "k" folds with the Kelvin sign
      {"(?i)café", {}, false},   // folding outside ASCII
      {"x(?i:abc)", {}, false},  // flags inside the pattern
      {"(?s)abc", {}, false},
      {"\\Qabc\\E", {}, false},
      {"\\x41bc", {}, false},
      {"a\\nbc", {}, false},
      {"ab{", {}, false},  // "{" taken literally by the engine: not read here
      {"\\d+", {}, false},
  };
  for (const Case& c : cases) {
    auto lits = FindRequiredLiterals(c.pattern);
    if (c.needles.empty()) {
      EXPECT_FALSE(lits.has_value()) << c.pattern;
      continue;
    }
    ASSERT_TRUE(lits.has_value()) << c.pattern;
    EXPECT_EQ(lits->needles, c.needles) << c.pattern;
    EXPECT_EQ(lits->foldCase, c.fold) << c.pattern;
  }
}

TEST(GrepEngine, ChosenCasesAgreeWithThePlainSearch) {
  struct Case {
    const char* pattern;
    const char* content;
  } cases[] = {
      {"(?i)kelvin",
       "\xE2\x84\xAA"
       "elvin\nkelvin\n"},  // Kelvin sign folds to k
      {"(?i)ſ", "s\nS\nſ\n"},
      {"^b", "ab\nb\n"},
      {"a$", "a\r\nba\n"},
      {"\\Ab", "ab\nb\n"},
      {"a\\z", "a\nba"},
      {"(?-m)^b", "a\nb\n"},
      {"a\\sb", "a\nb\na b\n"},
      {"[^x]b", "a\nb\nxb\nyb\n"},
      {"\\bfoo\\b", "xfoo\nfoo\n_foo\n"},
      {"\\Bfoo", "foo\nxfoo\n"},
      {"^$", "\n\n"},
      {"x*", "a\n"},
      {"", "a"},
      {"fooBar_[0-9]+", "fooBar_\nfooBar_1\nxfooBar_22y"},
      {"needle", "needle without newline at end"},
      {"needle", "bad \xFF byte\nneedle\n"},
      {"needle", "zero \0 byte\nneedle\n"},
  };
  for (const Case& c : cases) {
    std::string content = c.content;
    if (std::string_view(c.pattern) == "needle" && content.starts_with("zero")) content[5] = '\0';
    auto m = GrepMatcher::Compile(c.pattern);
    ASSERT_TRUE(m.has_value()) << c.pattern;
    auto re = CompileRegex(c.pattern);
    ASSERT_TRUE(re.has_value());
    // Limits 1 and 2 make the search stop in the middle of a text with more matches, while 1000 is
    // more than any of these texts can reach.
    for (size_t limit : {1u, 2u, 1000u}) {
      std::string fast, plain;
      // Both searches append to their output and count on from the number given, so each
      // comparison starts with empty ones.
      size_t nf = 0, np = 0;
      m->SearchContent("f", content, fast, nf, limit);
      ReferenceSearch(**re, "f", content, plain, np, limit);
      EXPECT_EQ(fast, plain) << c.pattern << " limit " << limit;
      EXPECT_EQ(nf, np);
    }
  }
}

TEST(GrepEngine, SearchableTextMatchesTheValidator) {
  // The fixed seed gives the same samples on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::vector<std::string> samples = {"",
                                      "abc",
                                      "\xC0\x80",
                                      "\xE0\x80\x80",
                                      "\xED\xA0\x80",
                                      "\xF4\x90\x80\x80",
                                      "\xEF\xBF\xBD",
                                      "\xF0\x9F\x8E\x89",
                                      "ok\xE2\x82",
                                      "\xC2",
                                      "é"};
  for (int i = 0; i < 20000; ++i) {
    std::string s(rng() % 40, 'a');
    for (char& ch : s) {
      // About six bytes in ten are plain letters and the rest lie between 0x80 and 0xFF, which
      // mixes ASCII stretches with broken and, now and then, valid sequences.
      int k = static_cast<int>(rng() % 10);
      ch = k < 6 ? static_cast<char>('a' + rng() % 3) : static_cast<char>(0x80 + rng() % 0x80);
    }
    samples.push_back(s);
  }
  for (const std::string& s : samples) {
    bool expect = s.find('\0') == std::string::npos && base::ValidUtf8(s);
    EXPECT_EQ(IsSearchableText(s), expect) << base::Quote(s);
  }
  // The length is given because a string built from the bare literal would end at the zero byte.
  EXPECT_FALSE(IsSearchableText(std::string("abc\0def", 7)));
}

TEST(GrepEngine, RandomPatternsAgreeWithThePlainSearch) {
  RandomGrep gen(12345);
  int compared = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string pattern = gen.Pattern();
    auto m = GrepMatcher::Compile(pattern);
    auto re = CompileRegex(pattern);
    // Random pieces can form a pattern that does not compile. Both sides then have to reject it,
    // and it is skipped.
    ASSERT_EQ(m.has_value(), re.has_value()) << pattern;
    if (!re) continue;
    for (int j = 0; j < 10; ++j) {
      std::string content = gen.Text();
      size_t limit = gen.Limit();
      std::string fast, plain;
      size_t nf = 0, np = 0;
      m->SearchContent("f", content, fast, nf, limit);
      ReferenceSearch(**re, "f", content, plain, np, limit);
      // Stops at the first difference, with pattern and text quoted so that the case can be added
      // to the chosen ones.
      ASSERT_EQ(fast, plain) << "pattern " << base::Quote(pattern) << " content " << base::Quote(content);
      ASSERT_EQ(nf, np);
      ++compared;
    }
  }
  // At most 3000 * 10 = 30000 comparisons are possible. Requiring more than 20000 means that over
  // 2000 patterns must have compiled, so the test cannot pass by skipping nearly everything.
  EXPECT_GT(compared, 20000);
}

}  // namespace
}  // namespace zu::runner
