// The fast Grep engine against the plain per-line algorithm, on chosen and random input.

#include <random>
#include <string>
#include <vector>

#include "base/fs.h"
#include "runner/search/glob.h"
#include "runner/search/grep.h"
#include "runner/search/literals.h"
#include "runner/search/walk.h"
#include "search_fixture.h"

namespace zu::runner {
namespace {

using searchtest::ReferenceSearch;

TEST(RequiredLiterals, Extraction) {
  struct Case {
    const char* pattern;
    std::vector<std::string> needles;  // empty: no pre-filter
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
    for (size_t limit : {1u, 2u, 1000u}) {
      std::string fast, plain;
      size_t nf = 0, np = 0;
      m->SearchContent("f", content, fast, nf, limit);
      ReferenceSearch(**re, "f", content, plain, np, limit);
      EXPECT_EQ(fast, plain) << c.pattern << " limit " << limit;
      EXPECT_EQ(nf, np);
    }
  }
}

TEST(GrepEngine, SearchableTextMatchesTheValidator) {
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
      int k = static_cast<int>(rng() % 10);
      ch = k < 6 ? static_cast<char>('a' + rng() % 3) : static_cast<char>(0x80 + rng() % 0x80);
    }
    samples.push_back(s);
  }
  for (const std::string& s : samples) {
    bool expect = s.find('\0') == std::string::npos && base::ValidUtf8(s);
    EXPECT_EQ(IsSearchableText(s), expect) << base::Quote(s);
  }
  EXPECT_FALSE(IsSearchableText(std::string("abc\0def", 7)));
}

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

TEST(GrepEngine, RandomPatternsAgreeWithThePlainSearch) {
  RandomGrep gen(12345);
  int compared = 0;
  for (int i = 0; i < 3000; ++i) {
    std::string pattern = gen.Pattern();
    auto m = GrepMatcher::Compile(pattern);
    auto re = CompileRegex(pattern);
    ASSERT_EQ(m.has_value(), re.has_value()) << pattern;
    if (!re) continue;
    for (int j = 0; j < 10; ++j) {
      std::string content = gen.Text();
      size_t limit = gen.Limit();
      std::string fast, plain;
      size_t nf = 0, np = 0;
      m->SearchContent("f", content, fast, nf, limit);
      ReferenceSearch(**re, "f", content, plain, np, limit);
      ASSERT_EQ(fast, plain) << "pattern " << base::Quote(pattern) << " content " << base::Quote(content);
      ASSERT_EQ(nf, np);
      ++compared;
    }
  }
  EXPECT_GT(compared, 20000);
}

// The whole tool on random trees: every file the walk hands out, read whole and searched
// line by line, must give exactly the tool's output.
TEST(GrepEngine, RandomTreesAgreeWithThePlainSearch) {
  RandomGrep gen(777);
  searchtest::TempTree t;
  static const std::vector<std::string> kDirs = {"a", "ab", "a-b", "a.d", "node_modules", ".git"};
  static const std::vector<std::string> kFiles = {"a", "b.txt", "c.js", "a-b", "z.md", "a.", "ab"};
  for (int f = 0; f < 60; ++f) {
    std::string rel;
    int depth = static_cast<int>(gen.Rng()() % 3);
    for (int d = 0; d < depth; ++d) rel += kDirs[gen.Rng()() % kDirs.size()] + "/";
    rel += kFiles[gen.Rng()() % kFiles.size()] + "_";
    std::string content;
    for (int k = 0; k < 5; ++k) content += gen.Text();
    t.Write(rel, content);
  }
  PathGuard guard = t.Guard();
  for (int i = 0; i < 150; ++i) {
    std::string pattern = gen.Pattern();
    auto re = CompileRegex(pattern);
    if (!re) continue;
    auto r = searchtest::CallTool(guard, "Grep", {{"pattern", pattern}});
    ASSERT_TRUE(r.ok) << pattern;
    std::string plain;
    size_t count = 0;
    WalkSafeFiles(guard, guard.WorkspaceRoot(), [&](const WalkEntry& e) {
      auto content = base::ReadFile(e.fullPath);
      if (content && content->size() <= kGrepMaxFileBytes)
        ReferenceSearch(**re, e.relPath, *content, plain, count, 1000);
      return count < 1000;
    });
    ASSERT_EQ(r.output, plain) << base::Quote(pattern);
    EXPECT_EQ(r.data, (base::Json{{"matches", count}}));
  }
}

}  // namespace
}  // namespace zu::runner
