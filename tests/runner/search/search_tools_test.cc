/*
 * Runs Glob and Grep through CallTool on real temporary trees and compares complete results:
 * output text, count, error code and, for argument errors, duration. Each test plants its files in
 * a TempTree, takes a guard for it and then makes its calls. Expected output has one result per
 * line with no final newline; Glob results are sorted as whole paths, while Grep results keep the
 * order of the walk. The later tests of each tool cover links, special files, half-written files
 * and the limits of 2000 paths and 1000 matches.
 */
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/strings.h"
#include "search_fixture.h"

namespace zu::runner {
namespace {

using searchtest::CallTool;
using searchtest::TempTree;

// `output` is the complete expected text, not a part of it; "" means the call succeeds and finds
// nothing.
struct OkCase {
  base::Json input;
  const char* output;
};

// Each call succeeds with exactly `output`, and the count under `countKey` is its lines.
void ExpectOutputs(const PathGuard& g, const std::string& tool, const char* countKey,
                   const std::vector<OkCase>& cases) {
  for (const OkCase& c : cases) {
    auto r = CallTool(g, tool, c.input);
    ASSERT_TRUE(r.ok) << c.input.dump() << " " << (r.error ? r.error->message : "");
    EXPECT_EQ(r.tool, tool);
    EXPECT_EQ(r.output, c.output) << c.input.dump();
    // Empty output is handled apart so that no results count as 0. Counting lines works only while
    // no planted file name holds a newline.
    size_t lines = r.output.empty() ? 0 : base::Split(r.output, "\n").size();
    EXPECT_EQ(r.data, (base::Json{{countKey, lines}})) << c.input.dump();
  }
}

// A tree with something for every rule of the walk.
void PlantTree(const TempTree& t) {
  // The names "a-b.txt", "a.txt" and "a/x.txt" show that sorting is by byte: "-" is 2D, "." is 2E
  // and "/" is 2F, so they come out in just that order.
  for (const char* f : {"a.txt", "docs/guide/a.txt", "docs/b.txt", "a.js", "a.ts", "lib/x.js", "x[y].c", "UP.TXT",
                        ".git/config.txt", "node_modules/m/a.txt", "sub/node_modules/z.txt", "sub/.git/h.txt",
                        ".zu.json", "sub/.ZU.JSON", "deep/.drel.json", "a-b.txt", "a/x.txt"}) {
    t.Write(f, "hello\n");
  }
}

// With "path" given, both the pattern and the results are relative to that directory: "*" under
// "docs" gives "b.txt", not "docs/b.txt". A root that is missing, or that lies in node_modules or
// .git, is a success with no results rather than an error.
TEST(Glob, PatternsOverATree) {
  TempTree t;
  PlantTree(t);
  PathGuard g = t.Guard();
  ExpectOutputs(g, "Glob", "count",
                {
                    {{{"pattern", "**/*.txt"}}, "a-b.txt\na.txt\na/x.txt\ndocs/b.txt\ndocs/guide/a.txt"},
                    {{{"pattern", "*.txt"}}, "a-b.txt\na.txt"},
                    {{{"pattern", "docs/*"}}, "docs/b.txt"},
                    {{{"pattern", "./docs/*"}}, "docs/b.txt"},
                    {{{"pattern", "docs\\guide\\*"}}, "docs/guide/a.txt"},
                    {{{"pattern", "*.{js,ts}"}}, "a.js\na.ts"},
                    {{{"pattern", "*{*}*"}}, ""},
                    {{{"pattern", "*[*"}}, "x[y].c"},
                    {{{"pattern", "*.TXT"}}, "UP.TXT"},
                    {{{"pattern", "up.txt"}}, ""},
                    {{{"pattern", "*"}, {"path", "docs"}}, "b.txt"},
                    {{{"pattern", "**"}, {"path", "docs/guide"}}, "a.txt"},
                    {{{"pattern", "**"}, {"path", "node_modules"}}, ""},
                    {{{"pattern", "**"}, {"path", "sub/.git"}}, ""},
                    {{{"pattern", "**"}, {"path", "missing/dir"}}, ""},
                });
  // ".git", "node_modules" and the project files never show up, whatever the pattern.
  auto all = CallTool(g, "Glob", {{"pattern", "**"}});
  // This is a substring search over the whole output, so it covers nested copies such as
  // sub/.git/h.txt. Planting a file with a name like ".gitignore" would trip it.
  for (const char* hidden : {".git", "node_modules", ".zu.json", ".ZU.JSON", ".drel.json"}) {
    EXPECT_EQ(all.output.find(hidden), std::string::npos) << hidden;
  }
}

// Both tools share these checks, so each row runs through both. A pattern of the wrong type counts
// as missing. The .ssh row names a folder that was never created and lies outside the workspace,
// yet the code must be DENIED: the sensitive location decides, not existence or bounds.
TEST(Glob, ArgumentAndPathFailures) {
  TempTree t;
  PlantTree(t);
  PathGuard g = t.Guard();
  struct Case {
    base::Json input;
    const char* code;
    const char* message;  // "" when only the code is fixed
    // True for path failures, whose duration is left unchecked; argument failures must report
    // exactly 0.
    bool timed;
  } cases[] = {
      {base::Json::object(), "INVALID_ARGS", "missing pattern", false},
      {{{"pattern", ""}}, "INVALID_ARGS", "missing pattern", false},
      {{{"pattern", 5}}, "INVALID_ARGS", "missing pattern", false},
      {{{"pattern", "x"}, {"path", "../"}}, "PATH_OUT_OF_BOUNDS", "", true},
      {{{"pattern", "x"}, {"path", ".zu.json"}}, "DENIED", "", true},
      {{{"pattern", "x"}, {"path", t.Home() + "/.ssh"}}, "DENIED", "", true},
  };
  for (const Case& c : cases) {
    for (const char* tool : {"Glob", "Grep"}) {
      auto r = CallTool(g, tool, c.input);
      ASSERT_FALSE(r.ok) << tool << " " << c.input.dump();
      ASSERT_TRUE(r.error.has_value());
      EXPECT_EQ(r.error->code, c.code) << tool << " " << c.input.dump();
      if (*c.message) {
        EXPECT_EQ(r.error->message, c.message);
      }
      EXPECT_EQ(r.tool, tool);
      EXPECT_TRUE(r.output.empty());
      if (!c.timed) {
        EXPECT_EQ(r.durationMs, 0);
      }
    }
  }
}

// Plants 100 files more than the limit, so the test sees both where the list is cut and which
// names survive.
TEST(Glob, StopsAtTwoThousandSorted) {
  TempTree t;
  std::vector<std::string> all;
  for (int i = 0; i < 2100; ++i) {
    all.push_back("many/f" + std::to_string(i) + ".txt");
    t.Write(all.back(), "");
  }
  auto r = CallTool(t.Guard(), "Glob", {{"pattern", "**/*.txt"}});
  ASSERT_TRUE(r.ok);
  std::vector<std::string> lines = base::Split(r.output, "\n");
  EXPECT_EQ(lines.size(), 2000u);
  EXPECT_EQ(r.data, (base::Json{{"count", 2000}}));
  EXPECT_TRUE(std::is_sorted(lines.begin(), lines.end()));
  // The walk runs in name order, so the first 2000 names are the ones found.
  std::sort(all.begin(), all.end());
  // The order is that of text, not of numbers: f1.txt, f10.txt, f100.txt, f1000.txt. The 100 names
  // cut off are therefore f909.txt to f999.txt in text order, and f2099.txt stays.
  all.resize(2000);
  EXPECT_EQ(lines, all);
}

// A link to a file is listed under its own name when its final target is an allowed file in the
// workspace, also through a chain of links. Links to directories are not followed, even inside the
// workspace, and links that dangle or lead outside are left out.
TEST(SearchWalk, LinksAndSensitiveLocations) {
  TempTree t;
  t.Write("a.txt", "needle\n");
  t.Write("dir/in.txt", "needle\n");
  t.Write(t.Base() + "/outside.txt", "needle\n");
  t.Write(t.Base() + "/outdir/o.txt", "needle\n");
  t.Link("a.txt", "lnk-in.txt");
  t.Link(t.Ws() + "/dir/in.txt", "lnk-abs.txt");
  t.Link(t.Base() + "/outside.txt", "lnk-out.txt");
  t.Link("../outside.txt", "lnk-rel-out.txt");
  t.Link("dir", "lnk-dir");
  t.Link(t.Base() + "/outdir", "lnk-outdir");
  t.Link("missing.txt", "lnk-dangling.txt");
  t.Link("lnk-in.txt", "lnk-chain.txt");
  // With the home directory inside the workspace, its credential folders are inside too.
  t.Write(t.Ws() + "/.ssh/id.txt", "needle\n");
  t.Write(t.Ws() + "/.config/gh/hosts.txt", "needle\n");
  // A control case: only .config/gh under the home directory is sensitive, not every folder named
  // "gh".
  t.Write(t.Ws() + "/other/gh/fine.txt", "needle\n");
  // The target is inside the workspace, so only the check for sensitive locations can keep this
  // link out of the results.
  t.Link(t.Ws() + "/.ssh/id.txt", "lnk-ssh.txt");
  // Passes the workspace as the home directory too, which makes .ssh and .config/gh below it
  // sensitive.
  auto guard = NewPathGuard(t.Ws(), t.Ws());
  ASSERT_TRUE(guard.has_value());

  auto glob = CallTool(*guard, "Glob", {{"pattern", "**"}});
  ASSERT_TRUE(glob.ok);
  EXPECT_EQ(glob.output, "a.txt\ndir/in.txt\nlnk-abs.txt\nlnk-chain.txt\nlnk-in.txt\nother/gh/fine.txt");
  auto grep = CallTool(*guard, "Grep", {{"pattern", "needle"}});
  ASSERT_TRUE(grep.ok);
  EXPECT_EQ(grep.output,
            "a.txt:1:needle\ndir/in.txt:1:needle\nlnk-abs.txt:1:needle\nlnk-chain.txt:1:needle\n"
            "lnk-in.txt:1:needle\nother/gh/fine.txt:1:needle");
  // A search rooted in a sensitive location finds nothing, even when reached by its own name.
  auto inSsh = CallTool(*guard, "Glob", {{"pattern", "**"}, {"path", ".ssh"}});
  // The call fails outright, unlike a root in node_modules, which succeeds with empty output.
  EXPECT_FALSE(inSsh.ok);
}

TEST(SearchWalk, SpecialFilesAreListedButNeverRead) {
  TempTree t;
  t.Write("a.txt", "x\n");
  ASSERT_EQ(::mkfifo((t.Ws() + "/pipe").c_str(), 0600), 0);
  PathGuard g = t.Guard();
  auto glob = CallTool(g, "Glob", {{"pattern", "*"}});
  EXPECT_EQ(glob.output, "a.txt\npipe");
  // Opening a FIFO for reading would wait for a writer forever.
  auto grep = CallTool(g, "Grep", {{"pattern", "x"}});
  EXPECT_EQ(grep.output, "a.txt:1:x");
  // Naming the pipe as the root must not lead to a read either; the call succeeds with no matches.
  auto one = CallTool(g, "Grep", {{"pattern", "x"}, {"path", "pipe"}});
  EXPECT_TRUE(one.ok);
  EXPECT_EQ(one.output, "");
}

// The temporary file of a Write under way holds part of the next content; a search at
// that moment lists the file being written and nothing else. Other files of that shape
// (another platform's longer random part) are passed over too; names that only look alike
// are ordinary files, and a folder of that shape is walked.
TEST(SearchWalk, WriteInProgressIsNotListed) {
  TempTree t;
  t.Write("a.txt", "needle old\n");
  // Only the last two names are passed over: ".tmp-" followed by seven or twelve letters and
  // digits and nothing else. Three characters, an underscore, an extension or a different start
  // makes an ordinary file, and ".tmp-abcdef" is a directory here, so its content is listed.
  for (const char* name : {".tmp-abc", ".tmp-abc_de", ".tmp-abcdef.txt", "x.tmp-abcdef", "tmp-abcdef",
                           ".tmp-abcdef/in.txt", ".tmp-abcdefg", ".tmp-0123456789ab"}) {
    t.Write(std::string("look/") + name, "needle\n");
  }
  PathGuard g = t.Guard();
  auto writer = base::AtomicFileWriter::Create(t.Ws() + "/a.txt", 0644);
  ASSERT_TRUE(writer.has_value()) << writer.error().Text();
  ASSERT_TRUE(writer->Write("needle new\n").has_value());
  // Without a temporary file really present during the search, the expectations below would prove
  // nothing.
  ASSERT_TRUE(std::filesystem::exists(writer->TempPath()));

  auto glob = CallTool(g, "Glob", {{"pattern", "**"}});
  EXPECT_EQ(glob.output,
            "a.txt\nlook/.tmp-abc\nlook/.tmp-abc_de\nlook/.tmp-abcdef.txt\nlook/.tmp-abcdef/in.txt\n"
            "look/tmp-abcdef\nlook/x.tmp-abcdef");
  auto grep = CallTool(g, "Grep", {{"pattern", "needle new"}});
  EXPECT_TRUE(grep.ok);
  EXPECT_EQ(grep.output, "");

  // After the commit the new content is under a.txt. The same search now finds it, which shows
  // that the empty result before came from the timing and not from the pattern.
  ASSERT_TRUE(writer->Commit().has_value());
  grep = CallTool(g, "Grep", {{"pattern", "needle new"}});
  EXPECT_EQ(grep.output, "a.txt:1:needle new");
}

// The root holds several files that contain "beta" but must not appear in the results: one too
// large, one with a NUL byte, one that is not UTF-8 and one in node_modules.
TEST(Grep, Cases) {
  TempTree t;
  t.Write("src/a.txt", "alpha\nBeta\nbeta gamma\n");
  t.Write("lib/x.js", "let beta = 1;\n");
  t.Write("crlf.txt", "one\r\ntwo\r\n");
  t.Write("empty.txt", "");
  t.Write("eol.txt", "x\n");
  t.Write("big.txt", std::string(3 * 1024 * 1024, 'a') + "\nbeta\n");
  std::string exact(2097152, 'b');
  exact.replace(0, 6, "zeta\n\n");
  t.Write("exact.txt", exact);
  // The length is passed because the string would otherwise end at the NUL: four letters, a
  // newline, the NUL and a newline make 7.
  t.Write("zero.txt", std::string("beta\n\0\n", 7));
  t.Write("latin1.txt", "beta caf\xE9\n");
  t.Write("a/y.txt", "beta\n");
  t.Write("a-b.txt", "beta\n");
  t.Write("node_modules/n.txt", "beta\n");
  PathGuard g = t.Guard();
  ExpectOutputs(
      g, "Grep", "matches",
      {
          // Walk order: the directory "a" comes before "a-b.txt" among the names of the root.
          {{{"pattern", "beta"}}, "a/y.txt:1:beta\na-b.txt:1:beta\nlib/x.js:1:let beta = 1;\nsrc/a.txt:3:beta gamma"},
          {{{"pattern", "beta"}, {"ignore_case", true}},
           "a/y.txt:1:beta\na-b.txt:1:beta\nlib/x.js:1:let beta = 1;\nsrc/a.txt:2:Beta\nsrc/a.txt:3:beta gamma"},
          {{{"pattern", "(?i)BETA"}, {"ignore_case", true}, {"path", "src"}}, "a.txt:2:Beta\na.txt:3:beta gamma"},
          {{{"pattern", "beta"}, {"ignore_case", "yes"}, {"path", "src"}}, "a.txt:3:beta gamma"},
          {{{"pattern", "beta"}, {"glob", "*.js"}}, "lib/x.js:1:let beta = 1;"},
          {{{"pattern", "beta"}, {"glob", "src/*.txt"}}, "src/a.txt:3:beta gamma"},
          {{{"pattern", "beta"}, {"glob", "*.md"}}, ""},
          {{{"pattern", "beta"}, {"path", "src"}}, "a.txt:3:beta gamma"},
          {{{"pattern", "beta"}, {"path", "src/a.txt"}}, "src/a.txt:3:beta gamma"},
          {{{"pattern", "beta"}, {"path", "src/a.txt"}, {"glob", "*.md"}}, "src/a.txt:3:beta gamma"},
          {{{"pattern", "one"}, {"path", "crlf.txt"}}, "crlf.txt:1:one\r"},
          {{{"pattern", "one$"}, {"path", "crlf.txt"}}, ""},
          {{{"pattern", "one\\r$"}, {"path", "crlf.txt"}}, "crlf.txt:1:one\r"},
          {{{"pattern", "^$"}, {"path", "empty.txt"}}, "empty.txt:1:"},
          {{{"pattern", "^$"}, {"path", "eol.txt"}}, "eol.txt:2:"},
          {{{"pattern", "^zeta$|^$"}, {"path", "exact.txt"}}, "exact.txt:1:zeta\nexact.txt:2:"},
          {{{"pattern", "beta"}, {"path", "node_modules"}}, ""},
      });
}

// A missing path is an error for Grep, whereas Glob returns an empty success for it.
TEST(Grep, Failures) {
  TempTree t;
  t.Write("a.txt", "x\n");
  PathGuard g = t.Guard();
  auto missing = CallTool(g, "Grep", {{"pattern", "x"}, {"path", "no/such"}});
  ASSERT_FALSE(missing.ok);
  EXPECT_EQ(missing.error->code, "NOT_FOUND");
  EXPECT_NE(missing.error->message.find("no such file or directory"), std::string::npos) << missing.error->message;

  // An unclosed group, a stray parenthesis, a reversed range, reversed repeat bounds and an escape
  // RE2 does not know. All are reported as argument errors, again with a duration of 0.
  for (const char* bad : {"(", "a)", "[z-a]", "x{2,1}", "\\8"}) {
    auto r = CallTool(g, "Grep", {{"pattern", bad}});
    ASSERT_FALSE(r.ok) << bad;
    EXPECT_EQ(r.error->code, "INVALID_ARGS") << bad;
    EXPECT_FALSE(r.error->message.empty());
    EXPECT_EQ(r.durationMs, 0);
  }
  auto paren = CallTool(g, "Grep", {{"pattern", "("}});
  // The engine's message is passed on as it is, with no prefix.
  EXPECT_EQ(paren.error->message, "missing ): (");
}

// The limit falls inside the second file: 700 matches from a.txt leave room for 300 from b.txt,
// and c.txt adds none. Indexes count from 0, so lines[699] is the last match of a.txt.
TEST(Grep, StopsAtOneThousandMatchesInWalkOrder) {
  TempTree t;
  std::string many;
  for (int i = 0; i < 700; ++i) many += "hit\n";
  t.Write("a.txt", many);
  t.Write("b.txt", many);
  t.Write("c.txt", "hit\n");
  auto r = CallTool(t.Guard(), "Grep", {{"pattern", "hit"}});
  ASSERT_TRUE(r.ok);
  std::vector<std::string> lines = base::Split(r.output, "\n");
  ASSERT_EQ(lines.size(), 1000u);
  EXPECT_EQ(r.data, (base::Json{{"matches", 1000}}));
  EXPECT_EQ(lines[699], "a.txt:700:hit");
  EXPECT_EQ(lines[700], "b.txt:1:hit");
  EXPECT_EQ(lines.back(), "b.txt:300:hit");
}

}  // namespace
}  // namespace zu::runner
