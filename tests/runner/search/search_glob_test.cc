/*
 * Pins down how a glob becomes an anchored regular expression, which relative paths that
 * expression accepts, and which fixed tail can be read off a glob without matching. Tables drive
 * most of the cases, and a failure prints the glob it came from. The matching table goes through
 * both the compiled expression and GlobMatcher, so the two routes must give the same answers.
 */
#include "runner/search/glob.h"

#include <gtest/gtest.h>

#include <string>

namespace zu::runner {
namespace {

TEST(GlobToRegex, Translation) {
  struct Case {
    const char* glob;
    const char* regex;
  } cases[] = {
      {"**/*.txt", "^(?:.*/)?[^/]*\\.txt$"},
      {"**", "^.*$"},
      {"a/**", "^a/.*$"},
      {"***", "^.*[^/]*$"},
      {"?.c", "^[^/]\\.c$"},
      {"*.{js,ts}", "^[^/]*\\.(?:js|ts)$"},
      {"{a*,b?}", "^(?:a\\*|b\\?)$"},  // wildcards inside braces are literal
      {"{}", "^(?:)$"},                // one empty alternative
      {"{a,}", "^(?:a|)$"},
      {"{a,{b}", "^(?:a|\\{b)$"},    // braces do not nest
      {"a{b", "^a\\{b$"},            // no closing brace: a literal "{"
      {"[ab].c", "^\\[ab\\]\\.c$"},  // brackets are literal
      {"./src/*.go", "^src/[^/]*\\.go$"},
      {"././a", "^\\./a$"},               // the prefix goes once
      {"src\\*.go", "^src/[^/]*\\.go$"},  // backslashes are separators
      {".\\a", "^a$"},
      {"a+b(c)|$^", "^a\\+b\\(c\\)\\|\\$\\^$"},
      {"a-b#c d", "^a-b#c d$"},
      {"日本*.md", "^日本[^/]*\\.md$"},
  };
  for (const Case& c : cases) EXPECT_EQ(GlobToRegex(c.glob), c.regex) << c.glob;
}

TEST(CompileGlobRegex, Matching) {
  struct Case {
    const char* glob;
    const char* path;
    bool match;
  } cases[] = {
      {"**/*.txt", "a.txt", true},
      {"**/*.txt", "docs/guide/a.txt", true},
      {"*.txt", "a.txt", true},
      {"*.txt", "docs/a.txt", false},
      {"docs/*", "docs/guide/a.txt", false},
      {"docs/*", "docs/a.txt", true},
      {"**", "docs/guide/a.txt", true},
      {"**", "a", true},
      {"./**/*.txt", "docs/a.txt", true},
      {".\\docs\\*.txt", "docs/a.txt", true},
      {"*.{js,ts}", "a.js", true},
      {"*.{js,ts}", "a.ts", true},
      {"*.{js,ts}", "a.jsx", false},
      {"{*}.js", "a.js", false},
      {"{*}.js", "*.js", true},
      {"[ab].c", "a.c", false},
      {"[ab].c", "[ab].c", true},
      {"*[*", "x[y", true},
      {"*.TXT", "a.txt", false},
      {"*.txt", "A.TXT", false},
      {"a?c", "abc", true},
      {"a?c", "a/c", false},
      {"a?c", "aéc", true},  // "?" is one character, not one byte
      {"src/**/x.go", "src/x.go", true},
      {"**/x.go", "x.go", true},  // the "/" after "**" is optional
      {"**/x.go", "ax.go", false},
      {"src/**/x.go", "src/a/b/x.go", true},
      {"src/**", "src/a/b/x.go", true},
      {"src/**", "srcx/a", false},
      {"a.b", "axb", false},  // "." is literal
  };
  for (const Case& c : cases) {
    auto re = CompileGlobRegex(c.glob);
    // Must stop the test on failure, because the next line dereferences the result.
    ASSERT_TRUE(re.has_value()) << c.glob;
    EXPECT_EQ(GlobMatches(**re, c.path), c.match) << c.glob << " vs " << c.path;
    auto m = GlobMatcher::Compile(c.glob);
    ASSERT_TRUE(m.has_value()) << c.glob;
    EXPECT_EQ(m->Matches(c.path), c.match) << "matcher: " << c.glob << " vs " << c.path;
  }
}

// A suffix that is too short is harmless, but one that is too long would rule out real matches. So
// "*.{c,h}" gives nothing, as its alternatives end differently, and "a?" gives nothing, as its
// last character is a wildcard.
TEST(GlobLiteralSuffix, IsTheTailEveryMatchEndsWith) {
  struct Case {
    const char* glob;
    const char* suffix;
  } cases[] = {
      {"**/*.go", ".go"},
      {"*.{c,h}", ""},
      {"**", ""},
      {"a?", ""},
      {"**/x.go", "x.go"},  // "**/x.go" matches "x.go"
      {"*/x.go", "x.go"},   // shorter than need be, never longer
      {"src\\*.go", ".go"},
      {"docs\\a.md", "docs/a.md"},
      {"./a/b.txt", "a/b.txt"},
      {"a}b", "b"},
      {"日本*.md", ".md"},
      {"*\xEF\xBF\xBD", ""},  // U+FFFD: what a name that is not UTF-8 is repaired with
      {"*\xE9", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(GlobLiteralSuffix(c.glob), c.suffix) << c.glob;
}

// The byte E9 alone is not valid UTF-8. A "*" must still take it as a character, yet stop at "/"
// as usual.
TEST(CompileGlobRegex, NamesThatAreNotUtf8StillMatchWildcards) {
  auto re = CompileGlobRegex("*.txt");
  ASSERT_TRUE(re.has_value());
  EXPECT_TRUE(GlobMatches(**re, "caf\xE9.txt"));
  EXPECT_FALSE(GlobMatches(**re, "d\xE9/a.txt"));
  auto m = GlobMatcher::Compile("*.txt");
  ASSERT_TRUE(m.has_value());
  EXPECT_TRUE(m->Matches("caf\xE9.txt"));
  // The repaired name ends with U+FFFD, which the raw one does not.
  auto repaired = GlobMatcher::Compile("*\xEF\xBF\xBD");
  ASSERT_TRUE(repaired.has_value());
  // Comparing the raw bytes of the name's end would say no here, which is why the suffix table
  // expects "" for a glob ending in U+FFFD.
  EXPECT_TRUE(repaired->Matches("caf\xE9"));
}

// Looks only for RE2's own wording inside the message, so text around it may change.
TEST(CompileRegex, ErrorCarriesTheEngineText) {
  auto re = CompileRegex("(");
  ASSERT_FALSE(re.has_value());
  EXPECT_NE(re.error().Text().find("missing )"), std::string::npos) << re.error().Text();
}

}  // namespace
}  // namespace zu::runner
