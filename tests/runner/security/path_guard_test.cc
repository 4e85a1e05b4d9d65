/*
 * Runs the path guard with POSIX rules against a real tree of files and links on disk. The fixture
 * builds that tree, points HOME into it and then makes a guard for its workspace. Tables pin the
 * exact path or the exact code and message for given inputs. Further tests build guards of their
 * own for linked, missing and relative roots, for other homes and for extra refused places. A last
 * test feeds in generated paths and has each accepted result judged by a checker apart from the
 * guard.
 */
#include "runner/security/path_guard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/strings.h"
#include "guard_tree.h"
#include "resolve_cases.h"
#include "support/env_sandbox.h"

namespace zu::runner {
namespace {

using testing::BuildGuardTree;
using testing::GuardTree;

class PathGuardTest : public ::testing::Test {
 protected:
  // The order matters: NewPathGuard is called here without a home, so HOME must already point into
  // the tree, where the sensitive list is expected. A failed assertion here makes gtest skip the
  // test body, so no test runs with an unset guard_.
  void SetUp() override {
    tree_ = BuildGuardTree(sandbox_.Root());
    sandbox_.Set("HOME", tree_.home);
    auto g = NewPathGuard(tree_.ws);
    ASSERT_TRUE(g.has_value()) << g.error().Text();
    guard_ = *g;
  }

  zu::testing::EnvSandbox sandbox_;
  GuardTree tree_;
  PathGuard guard_;
};

using testing::ExpectResolves;
using testing::ResolveCase;

std::string Quoted(const std::string& s) { return base::Quote(s); }

// A row holds a name, the input, the expected path, then the error code and message. Accepted
// inputs leave the last two empty, refused ones the path. Out-of-bounds messages quote the input
// as given, while denials name the place reached: "tossh/config" is reported as home/.ssh/config.
// In "n1/../../x" the missing n1 is undone by the first "..", and the second leaves ws.
TEST_F(PathGuardTest, ResolveTable) {
  const std::string ws = tree_.ws, home = tree_.home;
  std::string chain40 = "ws";
  const std::vector<ResolveCase> cases = {
      {"empty", "", ws, "", ""},
      {"blanks", "   ", ws, "", ""},
      {"dot", ".", ws, "", ""},
      {"relative file", "a.txt", ws + "/a.txt", "", ""},
      {"absolute inside", ws + "/sub/b.txt", ws + "/sub/b.txt", "", ""},
      {"dotdot", "..", "", "PATH_OUT_OF_BOUNDS", "path \"..\" resolves outside workspace root " + Quoted(ws)},
      {"dotdot back in", "sub/../a.txt", ws + "/a.txt", "", ""},
      {"absolute outside", tree_.outside + "/x", "", "PATH_OUT_OF_BOUNDS",
       "path " + Quoted(tree_.outside + "/x") + " resolves outside workspace root " + Quoted(ws)},
      {"sibling with root as prefix", tree_.ws2 + "/file", "", "PATH_OUT_OF_BOUNDS",
       "path " + Quoted(tree_.ws2 + "/file") + " resolves outside workspace root " + Quoted(ws)},
      {"workspace in other case", tree_.base + "/WS/a.txt", "", "PATH_OUT_OF_BOUNDS",
       "path " + Quoted(tree_.base + "/WS/a.txt") + " resolves outside workspace root " + Quoted(ws)},
      {"tilde ssh", "~/.ssh/config", "", "DENIED",
       "access to sensitive path " + Quoted(home + "/.ssh/config") + " is denied"},
      {"tilde ssh other case", "~/.SSH/Config", "", "DENIED",
       "access to sensitive path " + Quoted(home + "/.SSH/Config") + " is denied"},
      {"absolute gh", home + "/.config/gh", "", "DENIED",
       "access to sensitive path " + Quoted(home + "/.config/gh") + " is denied"},
      {"netrc file itself", home + "/.netrc", "", "DENIED",
       "access to sensitive path " + Quoted(home + "/.netrc") + " is denied"},
      {"link into ssh names the real path", "tossh/config", "", "DENIED",
       "access to sensitive path " + Quoted(home + "/.ssh/config") + " is denied"},
      {"link to netrc", "tonetrc", "", "DENIED", "access to sensitive path " + Quoted(home + "/.netrc") + " is denied"},
      {"relative link climbing to gh", "sub/cfg/gh/hosts.yml", "", "DENIED",
       "access to sensitive path " + Quoted(home + "/.config/gh/hosts.yml") + " is denied"},
      {"protected name in capitals", ".ZU.JSON", "", "DENIED",
       "access to sensitive path " + Quoted(ws + "/.ZU.JSON") + " is denied"},
      {"protected name deeper", "sub/new/.Drel.Json", "", "DENIED",
       "access to sensitive path " + Quoted(ws + "/sub/new/.Drel.Json") + " is denied"},
      {"link inside to inside", "in/b.txt", ws + "/sub/b.txt", "", ""},
      {"absolute link inside", "inabs/deep", ws + "/sub/deep", "", ""},
      {"link to root itself", "selfroot/selfroot/a.txt", ws + "/a.txt", "", ""},
      {"link inside to outside", "out/x", "", "PATH_OUT_OF_BOUNDS",
       "path \"out/x\" resolves outside workspace root " + Quoted(ws)},
      {"link to parent", "up/ws/a.txt", ws + "/a.txt", "", ""},
      {"link target with dotdot", "dotdot", "", "PATH_OUT_OF_BOUNDS",
       "path \"dotdot\" resolves outside workspace root " + Quoted(ws)},
      {"new file under new dirs", "n1/n2/f.txt", ws + "/n1/n2/f.txt", "", ""},
      {"new tail behind a link", "in/n1/f.txt", ws + "/sub/n1/f.txt", "", ""},
      {"missing then dotdot out", "n1/../../x", "", "PATH_OUT_OF_BOUNDS",
       "path \"n1/../../x\" resolves outside workspace root " + Quoted(ws)},
      {"below a regular file", "a.txt/x", ws + "/a.txt/x", "", ""},
      {"backslash is a name character", "x\\..\\..\\y", ws + "/x\\..\\..\\y", "", ""},
      {"tilde user is a name", "~nobody/x", ws + "/~nobody/x", "", ""},
      {"a Windows device name is a plain name here", "CON/aux.txt", ws + "/CON/aux.txt", "", ""},
      {"loop", "loop1/x", "", "PATH_OUT_OF_BOUNDS", "too many levels of symbolic links"},
      {"nul byte", std::string("a\0b", 3), "", "PATH_OUT_OF_BOUNDS",
       "lstat " + ws + "/a" + std::string(1, '\0') + "b: invalid argument"},
  };
  ExpectResolves(guard_, cases);
}

// A chain of n links ws/c0 -> c1 -> ... -> c(n-1) -> a.txt needs n links followed.
void MakeChain(const std::string& dir, const std::string& prefix, int n) {
  // With n = 3 this makes c0 -> c1, c1 -> c2 and c2 -> a.txt. The targets are bare names, so they
  // resolve within dir. Links may be made before their targets exist, which lets the loop run
  // upwards.
  for (int i = 0; i < n; ++i) {
    std::string target = i + 1 < n ? prefix + std::to_string(i + 1) : "a.txt";
    ASSERT_EQ(::symlink(target.c_str(), (dir + "/" + prefix + std::to_string(i)).c_str()), 0);
  }
}

TEST_F(PathGuardTest, LinkChainLimit) {
  // Lengths 40 and 41 pin both sides of the limit: following 40 links must succeed and one more
  // must fail. The links appear after SetUp made the guard, so Resolve has to read them from disk.
  MakeChain(tree_.ws, "c", 40);
  MakeChain(tree_.ws, "d", 41);
  auto ok = guard_.Resolve("c0");
  ASSERT_TRUE(ok.has_value()) << ok.error().Text();
  EXPECT_EQ(*ok, tree_.ws + "/a.txt");
  auto bad = guard_.Resolve("d0");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().code, "PATH_OUT_OF_BOUNDS");
  // The code is the same as for a path that leaves the workspace, so the message is what tells the
  // two refusals apart.
  EXPECT_EQ(bad.error().message, "too many levels of symbolic links");
}

TEST_F(PathGuardTest, RootThroughALink) {
  std::string link = tree_.base + "/wslink";
  ASSERT_EQ(::symlink(tree_.ws.c_str(), link.c_str()), 0);
  auto g = NewPathGuard(link);
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->WorkspaceRoot(), tree_.ws);
  // By its text this path is not below ws at all. It counts as inside because the link in it is
  // followed to the real root.
  auto r = g->Resolve(link + "/sub/b.txt");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(*r, tree_.ws + "/sub/b.txt");
}

TEST_F(PathGuardTest, MissingRootStaysLexical) {
  // The root does not exist, so there is nothing on disk to resolve. The ".." cancels "nope" in
  // the text and the trailing slash goes, which leaves base/nope2.
  auto g = NewPathGuard(tree_.base + "/nope/../nope2/");
  ASSERT_TRUE(g.has_value());
  EXPECT_EQ(g->WorkspaceRoot(), tree_.base + "/nope2");
  auto r = g->Resolve("f");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(*r, tree_.base + "/nope2/f");
}

TEST_F(PathGuardTest, RelativeRootUsesCurrentDirectory) {
  std::string cwd = base::CurrentDir();
  ASSERT_EQ(::chdir(tree_.ws.c_str()), 0);
  // Both guards are made while the current directory is ws: an empty root means that directory
  // itself, and "sub" is taken below it.
  auto empty = NewPathGuard("");
  auto rel = NewPathGuard("sub");
  // Goes back before the results are checked, so a failing assertion cannot leave later tests in
  // the wrong directory. It also shows that the roots were made absolute when the guards were
  // built.
  ASSERT_EQ(::chdir(cwd.c_str()), 0);
  ASSERT_TRUE(empty.has_value());
  ASSERT_TRUE(rel.has_value());
  EXPECT_EQ(empty->WorkspaceRoot(), tree_.ws);
  EXPECT_EQ(rel->WorkspaceRoot(), tree_.ws + "/sub");
}

TEST_F(PathGuardTest, HomeThroughALinkGuardsBothSpellings) {
  std::string homeLink = tree_.base + "/homelink";
  ASSERT_EQ(::symlink(tree_.home.c_str(), homeLink.c_str()), 0);
  auto g = NewPathGuard(tree_.ws, homeLink);
  ASSERT_TRUE(g.has_value());
  const auto& dirs = g->SensitiveDirs();
  // Twelve names in two spellings give 24 entries, in pairs with the real home first and the given
  // one second. Name 10, .config/gh, therefore starts at index 20, and the linked spelling of name
  // 11 is at 2 * 11 + 1 = 23.
  ASSERT_EQ(dirs.size(), 24u);
  EXPECT_EQ(dirs[0], tree_.home + "/.ssh");
  EXPECT_EQ(dirs[1], homeLink + "/.ssh");
  EXPECT_EQ(dirs[20], tree_.home + "/.config/gh");
  EXPECT_EQ(dirs[23], homeLink + "/.git-credentials");
  // The three inputs come through the link, by the real home in other letter case, and by "~".
  for (const std::string& p : {homeLink + "/.ssh/id", tree_.home + "/.Ssh/id", std::string("~/.docker/config.json")}) {
    auto r = g->Resolve(p);
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_EQ(r.error().code, "DENIED") << p;
  }
}

TEST_F(PathGuardTest, SensitiveListOrder) {
  const std::vector<std::string> names = {".ssh",  ".aws",    ".gnupg", ".kube",   ".vost-saas", ".zu",
                                          ".drel", ".claude", ".netrc", ".docker", ".config/gh", ".git-credentials"};
  // Stops on a size mismatch, since the loop below indexes the guard's list by the positions of
  // names.
  ASSERT_EQ(guard_.SensitiveDirs().size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) EXPECT_EQ(guard_.SensitiveDirs()[i], tree_.home + "/" + names[i]);
}

TEST_F(PathGuardTest, NoHomeRefusesOnlyProtectedNames) {
  // The workspace is the tree's home itself, so .ssh lies inside it. An empty home leaves no
  // sensitive locations, and .ssh/config then resolves like any other file.
  auto g = NewPathGuard(tree_.home, "");
  ASSERT_TRUE(g.has_value());
  EXPECT_TRUE(g->SensitiveDirs().empty());
  auto ssh = g->Resolve(".ssh/config");
  ASSERT_TRUE(ssh.has_value()) << ssh.error().Text();
  EXPECT_EQ(*ssh, tree_.home + "/.ssh/config");
  // Without a home, "~" is an ordinary name.
  auto tilde = g->Resolve("~/x");
  ASSERT_TRUE(tilde.has_value());
  EXPECT_EQ(*tilde, tree_.home + "/~/x");
  // These are refused by their last name, whatever the directory or letter case, so they need no
  // home.
  for (const char* p : {".zu.json", "sub/.DREL.json"}) {
    auto r = g->Resolve(p);
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_EQ(r.error().code, "DENIED");
  }
}

TEST_F(PathGuardTest, OwnPlacesAreRefusedWhereverTheyLie) {
  const std::string inside = tree_.ws + "/state";
  const std::string outside = tree_.base + "/zuhome";
  ASSERT_EQ(::mkdir(inside.c_str(), 0700), 0);
  // The base holds the workspace: refusing it whole would refuse every file, so only the
  // secret listed inside it counts.
  auto g = NewPathGuard(tree_.ws, tree_.home, {inside, outside, tree_.base, tree_.ws + "/auth.json"});
  ASSERT_TRUE(g.has_value()) << g.error().Text();
  const auto& dirs = g->SensitiveDirs();
  // Nothing in this test creates zuhome, yet it must be listed, and exactly once.
  EXPECT_EQ(std::count(dirs.begin(), dirs.end(), outside), 1);
  EXPECT_EQ(std::count(dirs.begin(), dirs.end(), tree_.base), 0);
  // Covers an entry below a refused directory, the directory itself, a refused single file and
  // another letter case.
  for (const char* p : {"state/auth.json", "state", "auth.json", "STATE/x"}) {
    auto r = g->Resolve(p);
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_EQ(r.error().code, "DENIED") << p;
  }
  // Shares the prefix "state" with a refused directory but has no separator after it, so a plain
  // prefix comparison would wrongly refuse it.
  auto fine = g->Resolve("stateless.txt");
  EXPECT_TRUE(fine.has_value()) << fine.error().Text();
}

// Containment is judged on cleaned text and whole components: "/ws/./a/.." becomes "/ws" and is
// inside, "/ws/../x" becomes "/x" and is not, and "/ws2" is no child of "/ws". Letter case counts
// here.
TEST(IsWithin, Table) {
  struct {
    const char* root;
    const char* path;
    bool want;
  } cases[] = {
      {"/ws", "/ws", true},   {"/ws", "/ws/", true},       {"/ws/", "/ws/a", true}, {"/ws", "/ws/a/b", true},
      {"/ws", "/ws2", false}, {"/ws", "/ws2/file", false}, {"/ws", "/WS/a", false}, {"/ws", "/ws/../x", false},
      {"/ws", "/", false},    {"/", "/anything", true},    {"/ws/a", "/ws", false}, {"/ws", "/ws/./a/..", true},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWithin(c.root, c.path), c.want) << c.root << " " << c.path;
}

// Whatever random path goes in, what comes out is inside the real workspace and outside
// every sensitive location; a refusal always carries one of the guard's two codes.
TEST_F(PathGuardTest, RandomPathsStayInside) {
  // The fixed seed gives the same inputs on each run, so a failure can be repeated.
  std::mt19937 rng(20261215);
  int resolved = 0, refused = 0;
  for (int i = 0; i < 10000; ++i) {
    // Between 1 and 10 bytes, so the input is never empty.
    std::vector<uint8_t> bytes(1 + rng() % 10);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    std::string path = testing::PathFromBytes(tree_, bytes.data(), bytes.size());
    auto r = guard_.Resolve(path);
    if (!r) {
      ++refused;
      ASSERT_TRUE(r.error().code == "DENIED" || r.error().code == "PATH_OUT_OF_BOUNDS")
          << base::Quote(path) << ": " << r.error().Text();
      continue;
    }
    ++resolved;
    std::string why = testing::CheckResolved(tree_, *r);
    ASSERT_EQ(why, "") << "input " << base::Quote(path);
  }
  // Both sides must be exercised, or the property says nothing.
  EXPECT_GT(resolved, 1000);
  EXPECT_GT(refused, 1000);
}

}  // namespace
}  // namespace zu::runner
