// The path guard with Windows path rules: volumes and UNC shares, "\" and "/" as separators,
// containment and the sensitive locations compared without letter case, NUL refused.
#include <windows.h>
// After windows.h.
#include <winioctl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <random>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/strings.h"
#include "base/win_text_windows.h"
#include "runner/security/path_guard.h"
#include "runner/security/reparse_windows.h"
#include "tests/runner/security/resolve_cases.h"

namespace zu::runner {
namespace {

// Changes ASCII letters alone and leaves other bytes as they are, so UTF-8 names in the temporary
// path stay valid.
std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Keeps a small real tree per test: a home with .ssh\id, a workspace, and a sibling ws2 whose name
// starts with the workspace's. The profile variable points to that home while the test runs.
class WindowsPathGuardTest : public ::testing::Test {
 protected:
  // Builds the tree, switches USERPROFILE and then makes the guard. The variable has to change
  // first, because NewPathGuard is given no home here and the tests expect the sensitive entries
  // under home_.
  void SetUp() override {
    // Counts the fixtures made in this process. Together with the process id it gives each test
    // its own folder: the first test of process 1234 uses zu-guard-1234-1.
    static int serial = 0;
    base_ = base::JoinPath(base::TempDir(),
                           "zu-guard-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial));
    // Process ids are used again, so a folder of this name may be left from an earlier run.
    // Removing one that does not exist is no error.
    std::filesystem::remove_all(base::Widen(base_));
    home_ = base::JoinPath(base_, "home");
    ws_ = base::JoinPath(base_, "ws");
    ws2_ = base::JoinPath(base_, "ws2");
    // Creating the deepest folders creates their parents too, so home_ and ws_ need no calls of
    // their own.
    for (const std::string& d : {home_ + "\\.ssh", ws_ + "\\sub", ws2_}) {
      std::filesystem::create_directories(base::Widen(d));
    }
    for (const std::string& f : {home_ + "\\.ssh\\id", ws_ + "\\a.txt", ws2_ + "\\file"}) {
      // The stream is a temporary, so the file is written and closed by the end of the statement.
      std::ofstream(std::filesystem::path(base::Widen(f))) << "x\n";
    }
    const wchar_t* old = _wgetenv(L"USERPROFILE");
    // Copies the value before the variable is changed, since the pointer from _wgetenv refers to
    // the environment's own storage. A variable that is not set is kept as an empty string.
    oldProfile_ = old == nullptr ? L"" : old;
    _wputenv_s(L"USERPROFILE", base::Widen(home_).c_str());
    auto g = NewPathGuard(ws_);
    ASSERT_TRUE(g.has_value()) << g.error().Text();
    guard_ = *g;
  }
  // gtest calls this even when an assertion in SetUp failed, so the profile is put back in that
  // case too.
  void TearDown() override {
    // An empty value makes _wputenv_s remove the variable, so a profile that was not set before is
    // not set afterwards.
    _wputenv_s(L"USERPROFILE", oldProfile_.c_str());
    std::error_code ec;
    // The overload with an error code does not throw, so a file still held open cannot turn
    // cleanup into a test failure.
    std::filesystem::remove_all(base::Widen(base_), ec);
  }

  std::string base_, home_, ws_, ws2_;
  std::wstring oldProfile_;
  PathGuard guard_;
};

TEST_F(WindowsPathGuardTest, ResolveTable) {
  // Expected values are built from the guard's own root, which may differ from ws_ in letter case.
  // The next check makes sure that it is still the same folder.
  const std::string root = guard_.WorkspaceRoot();
  ASSERT_TRUE(base::EqualFold(root, ws_)) << root;
  // The common end of the out-of-bounds messages. Quoting doubles backslashes, so the input
  // n1\..\..\x shows up as n1\\..\\..\\x, and the literals below have to double them once more for
  // C++.
  const std::string outside = " resolves outside workspace root " + base::Quote(root);
  const std::vector<testing::ResolveCase> cases = {
      {"empty", "", root, "", ""},
      {"blanks", "  ", root, "", ""},
      {"dot", ".", root, "", ""},
      {"relative file", "a.txt", root + "\\a.txt", "", ""},
      {"forward slashes", "sub/new/f.txt", root + "\\sub\\new\\f.txt", "", ""},
      {"absolute inside", root + "\\sub", root + "\\sub", "", ""},
      {"root in other letter case", Upper(root) + "\\A.TXT", Upper(root) + "\\A.TXT", "", ""},
      {"drive in lower case", base::ToLower(root.substr(0, 1)) + root.substr(1) + "\\a.txt",
       base::ToLower(root.substr(0, 1)) + root.substr(1) + "\\a.txt", "", ""},
      {"root with forward slashes",
       [&] {
         std::string p = root + "/sub/x";
         // Turns the backslashes of the root into slashes too, so the input has none left, while
         // the expected path has nothing but backslashes.
         for (char& c : p) c = c == '\\' ? '/' : c;
         return p;
       }(),
       root + "\\sub\\x", "", ""},
      {"separator without volume is relative", "\\x\\y", root + "\\x\\y", "", ""},
      {"drive-relative path", "C:x", "", "PATH_OUT_OF_BOUNDS", "path \"C:x\"" + outside},
      {"sibling with the root as prefix", ws2_ + "\\file", "", "PATH_OUT_OF_BOUNDS",
       "path " + base::Quote(ws2_ + "\\file") + outside},
      {"dotdot", "..", "", "PATH_OUT_OF_BOUNDS", "path \"..\"" + outside},
      {"dotdot with forward slash", "sub/../../ws2", "", "PATH_OUT_OF_BOUNDS", "path \"sub/../../ws2\"" + outside},
      {"missing then dotdot out", "n1\\..\\..\\x", "", "PATH_OUT_OF_BOUNDS", "path \"n1\\\\..\\\\..\\\\x\"" + outside},
      {"dotdot back in", "sub\\..\\a.txt", root + "\\a.txt", "", ""},
      {"another drive", "D:\\ws\\a.txt", "", "PATH_OUT_OF_BOUNDS", "path \"D:\\\\ws\\\\a.txt\"" + outside},
      {"unc share", "\\\\127.0.0.1\\share\\x", "", "PATH_OUT_OF_BOUNDS",
       "path \"\\\\\\\\127.0.0.1\\\\share\\\\x\"" + outside},
      {"unc share with forward slashes", "//127.0.0.1/share/x", "", "PATH_OUT_OF_BOUNDS",
       "path \"//127.0.0.1/share/x\"" + outside},
      {"unc share in the device namespace", "\\\\?\\UNC\\127.0.0.1\\share\\x", "", "PATH_OUT_OF_BOUNDS",
       "path \"\\\\\\\\?\\\\UNC\\\\127.0.0.1\\\\share\\\\x\"" + outside},
      {"console", "CON", "", "PATH_OUT_OF_BOUNDS", "path \"CON\"" + outside},
      {"device with an extension", "aux.txt", "", "PATH_OUT_OF_BOUNDS", "path \"aux.txt\"" + outside},
      {"port", "COM1", "", "PATH_OUT_OF_BOUNDS", "path \"COM1\"" + outside},
      {"null device in a folder", "sub\\nul.txt", "", "PATH_OUT_OF_BOUNDS", "path \"sub\\\\nul.txt\"" + outside},
      {"device with a blank before the dot", "con .txt", "", "PATH_OUT_OF_BOUNDS", "path \"con .txt\"" + outside},
      {"a name that begins like a device", "CONFIG.txt", root + "\\CONFIG.txt", "", ""},
      {"console log", "console.log", root + "\\console.log", "", ""},
      {"aux data", "aux_data", root + "\\aux_data", "", ""},
      {"ssh key", home_ + "\\.ssh\\id", "", "DENIED",
       "access to sensitive path " + base::Quote(home_ + "\\.ssh\\id") + " is denied"},
      {"ssh key in other letter case", Upper(home_) + "\\.SSH\\ID", "", "DENIED",
       "access to sensitive path " + base::Quote(Upper(home_) + "\\.SSH\\ID") + " is denied"},
      {"ssh key by tilde", "~\\.Ssh\\id", "", "DENIED",
       "access to sensitive path " + base::Quote(home_ + "\\.Ssh\\id") + " is denied"},
      {"ssh key by tilde and slash", "~/.ssh/id", "", "DENIED",
       "access to sensitive path " + base::Quote(home_ + "\\.ssh\\id") + " is denied"},
      {"gh config below home", "~\\.config\\GH\\hosts.yml", "", "DENIED",
       "access to sensitive path " + base::Quote(home_ + "\\.config\\GH\\hosts.yml") + " is denied"},
      {"protected name in capitals", "sub\\.ZU.JSON", "", "DENIED",
       "access to sensitive path " + base::Quote(root + "\\sub\\.ZU.JSON") + " is denied"},
      {"nul byte", std::string("a\0b", 3), "", "PATH_OUT_OF_BOUNDS",
       "lstat " + root + "\\a" + std::string(1, '\0') + "b: invalid argument"},
  };
  testing::ExpectResolves(guard_, cases);
}

// Spellings the system reads as another name: trailing dots and blanks are dropped and a
// colon names a stream of the file. With the profile folder as workspace each would reach a
// refused entry past the checks of its spelling.
TEST_F(WindowsPathGuardTest, AliasedNamesRefused) {
  // Puts a protected file in place, so the altered spellings of its name have a real file behind
  // them. The .ssh\id they also aim at was made by SetUp.
  std::ofstream(std::filesystem::path(base::Widen(home_ + "\\.zu.json"))) << "{}\n";
  auto g = NewPathGuard(home_);
  ASSERT_TRUE(g.has_value());
  const std::string root = g->WorkspaceRoot();
  const struct {
    const char* path;
    std::string first;  // the first name the walk refuses
  } cases[] = {
      {".ssh.\\id", ".ssh."},
      {".SSH \\id", ".SSH "},
      {".ssh. .\\id", ".ssh. ."},
      {".zu.json.", ".zu.json."},
      {".zu.json::$DATA", ".zu.json::$DATA"},
      {"sub\\.zu.json:x", "sub\\.zu.json:x"},
      {"a.txt:secret", "a.txt:secret"},
  };
  // The message names the path up to the refused component and nothing after it: for .ssh.\id it
  // ends in .ssh. without the id. In sub\.zu.json:x the first component passes and the second is
  // refused, so both appear.
  for (const auto& c : cases) {
    auto r = g->Resolve(c.path);
    ASSERT_FALSE(r.has_value()) << c.path << " gave " << *r;
    EXPECT_EQ(r.error().code, "PATH_OUT_OF_BOUNDS") << c.path;
    EXPECT_EQ(r.error().message, "lstat " + root + "\\" + c.first + ": invalid argument") << c.path;
  }
  // Dots and blanks inside a name are the name's own.
  for (const char* ok : {"a. b.txt", ".x", "..a", "x.y.z"}) {
    // "..a" starts like the parent folder but is an ordinary name, and the dot and blank in "a.
    // b.txt" are not at its end. These names must come back unchanged below the root.
    auto r = g->Resolve(ok);
    ASSERT_TRUE(r.has_value()) << ok << ": " << r.error().Text();
    EXPECT_EQ(*r, root + "\\" + ok);
  }
}

// A short (8.3) name is another spelling of a long one; where the file system makes them,
// the short name of .ssh must not pass for an ordinary folder.
TEST_F(WindowsPathGuardTest, ShortNameOfASensitiveFolderRefused) {
  const std::wstring ssh = base::Widen(home_ + "\\.ssh");
  wchar_t buf[MAX_PATH];
  // On success the returned length leaves out the closing NUL, so the view built from it covers
  // just the name.
  const DWORD n = GetShortPathNameW(ssh.c_str(), buf, MAX_PATH);
  ASSERT_GT(n, 0u);
  // Takes the last component alone, something like SSH~1, because the guard is asked for it
  // relative to the home folder.
  const std::string shortName = base::BaseName(base::Narrow(std::wstring_view(buf, n)));
  // Without short names the call gives back the long one, and the test would then try the plain
  // .ssh, which other tests cover.
  if (base::EqualFold(shortName, ".ssh")) GTEST_SKIP() << "this file system makes no short names";
  auto g = NewPathGuard(home_);
  ASSERT_TRUE(g.has_value());
  auto r = g->Resolve(shortName + "\\id");
  ASSERT_FALSE(r.has_value()) << shortName << " gave " << *r;
  EXPECT_EQ(r.error().code, "PATH_OUT_OF_BOUNDS");
  // The refusal is the one for an invalid name, not a denial: the short name is rejected as a
  // spelling, without naming the folder behind it.
  EXPECT_EQ(r.error().message, "lstat " + g->WorkspaceRoot() + "\\" + shortName + ": invalid argument");
}

// A root given by its short name is taken in its long form, so paths below it resolve.
TEST_F(WindowsPathGuardTest, ShortRootTakesItsLongForm) {
  wchar_t buf[MAX_PATH];
  const DWORD n = GetShortPathNameW(base::Widen(ws_).c_str(), buf, MAX_PATH);
  ASSERT_GT(n, 0u);
  // Where the file system makes no short names this is the long path again, and the checks below
  // hold just the same.
  const std::string shortRoot = base::Narrow(std::wstring_view(buf, n));
  auto g = NewPathGuard(shortRoot);
  ASSERT_TRUE(g.has_value());
  EXPECT_TRUE(base::EqualFold(g->WorkspaceRoot(), ws_)) << g->WorkspaceRoot();
  // The file does not exist but its folder does, so the long root has to carry over to a path with
  // a new last part.
  auto r = g->Resolve("sub\\new.txt");
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  EXPECT_EQ(*r, g->WorkspaceRoot() + "\\sub\\new.txt");
}

// Whatever path goes in, what comes out is absolute, clean, inside the workspace (the
// profile folder here, so the sensitive entries lie inside it), outside every sensitive
// location, not a protected name and free of names the system would read otherwise.
TEST_F(WindowsPathGuardTest, RandomPathsStayInside) {
  auto g = NewPathGuard(home_);
  ASSERT_TRUE(g.has_value());
  const std::string root = g->WorkspaceRoot();
  // Pieces to be joined into paths: parent steps, sensitive and protected names in mixed case,
  // drives, a share, stream suffixes, blanks, bytes that are not valid UTF-8, and the home folder
  // in two spellings.
  const std::vector<std::string> names = {
      "..",          ".",          "a.txt",
      ".ssh",        ".SSH",       "id",
      ".zu.json",    ".Drel.JSON", "ws",
      "ws2",         "~",          "",
      " ",           "C:",         "c:x",
      "\\",          "/",          "..\\..",
      "x/../..",     ".config",    "gh",
      "GH",          ".",          ". ",
      "::$DATA",     ":x",         "\xff\xfe",
      "caf\xc3\xa9", "*",          "new",
      home_,         Upper(home_), "\\\\server\\share",
      "D:\\",        ".aws",       ".netrc",
      ".Netrc",      "sub",        ".git-credentials",
  };
  std::mt19937 rng(20261216);
  int resolved = 0;
  int refused = 0;
  for (int i = 0; i < 20000; ++i) {
    std::string path;
    // About a third of the inputs start at the home folder, which is also the workspace, so that
    // many of them reach the sensitive entries.
    if (rng() % 3 == 0) path = "~\\";
    const int parts = 1 + static_cast<int>(rng() % 6);
    for (int k = 0; k < parts; ++k) {
      // Adds a separator, of either kind, unless the path is empty or already ends in one. Pieces
      // such as "\" or the empty name can still produce several in a row.
      if (!path.empty() && path.back() != '\\' && path.back() != '/') path += rng() % 2 == 0 ? "\\" : "/";
      path += names[rng() % names.size()];
    }
    auto r = g->Resolve(path);
    if (!r) {
      ++refused;
      ASSERT_TRUE(r.error().code == "DENIED" || r.error().code == "PATH_OUT_OF_BOUNDS") << path;
      continue;
    }
    ++resolved;
    const std::string& p = *r;
    ASSERT_TRUE(base::IsAbs(p)) << path << " gave " << p;
    // Cleaning the result once more must change nothing, so no "..", "." or doubled separator is
    // left in it.
    ASSERT_EQ(base::CleanPath(p), p) << path;
    ASSERT_TRUE(IsWithin(root, p)) << path << " gave " << p;
    ASSERT_FALSE(g->IsSensitive(p)) << path << " gave " << p;
    const std::string lower = base::ToLower(p);
    // Repeats the test for sensitive places on plain lower-case text, so a mistake inside
    // IsSensitive cannot hide itself.
    for (const char* s : {"\\.ssh", "\\.config\\gh", "\\.netrc", "\\.aws", "\\.git-credentials"}) {
      const std::string dir = base::ToLower(home_) + s;
      // Matches the entry itself or something below it. The added backslash keeps a name that
      // merely begins with .ssh from counting.
      ASSERT_FALSE(lower == dir || lower.starts_with(dir + "\\")) << path << " gave " << p;
    }
    // Looks at the components without the volume, so the colon of the drive does not count as a
    // stream name.
    for (const std::string& c : SplitPathParts(p).components) {
      ASSERT_TRUE(c.find(':') == std::string::npos && c.back() != '.' && c.back() != ' ') << path << " gave " << p;
    }
  }
  // Both outcomes must be common, or the property says little.
  EXPECT_GT(resolved, 2000);
  EXPECT_GT(refused, 2000);
}

// What the guard refuses from the text alone, before anything is asked of the file system:
// another host, a device namespace, a drive-relative path, another volume, a device name in
// any component; and the names that only look like one of these.
TEST(WindowsPathTextRulesTest, Table) {
  struct {
    const char* root;
    const char* path;
    // True means the text alone is enough to refuse. False does not mean the path is allowed: ".."
    // and C:/other/a.txt are false here and are left to the later resolution.
    bool outside;
  } cases[] = {
      {"C:\\ws", "\\\\127.0.0.1\\share\\x", true},
      {"C:\\ws", "//127.0.0.1/share/x", true},
      {"C:\\ws", "\\/127.0.0.1/share/x", true},
      {"C:\\ws", "\\\\host@SSL\\DavWWWRoot\\x", true},
      {"C:\\ws", "\\\\host", true},
      {"C:\\ws", "\\\\?\\UNC\\127.0.0.1\\share\\x", true},
      {"C:\\ws", "\\\\?\\C:\\ws\\a.txt", true},
      {"C:\\ws", "\\\\?\\GLOBALROOT\\Device\\Mup\\host\\share", true},
      {"C:\\ws", "//?/GLOBALROOT/Device/HarddiskVolume1", true},
      {"C:\\ws", "\\\\.\\CON", true},
      {"C:\\ws", "\\\\.\\pipe\\x", true},
      {"C:\\ws", "//./COM1", true},
      {"C:\\ws", "\\??\\UNC\\host\\share", true},
      {"C:\\ws", "C:foo", true},
      {"C:\\ws", "c:", true},
      {"C:\\ws", "c:..\\x", true},
      {"C:\\ws", "D:\\ws\\a.txt", true},
      {"C:\\ws", "d:/x", true},
      {"C:\\ws", "CON", true},
      {"C:\\ws", "con", true},
      {"C:\\ws", "aux.txt", true},
      {"C:\\ws", "COM1", true},
      {"C:\\ws", "nul.txt", true},
      {"C:\\ws", "con .txt", true},
      {"C:\\ws", "nul.", true},
      {"C:\\ws", "AUX  ", true},
      {"C:\\ws", "CON:", true},
      {"C:\\ws", "prn.tar.gz", true},
      {"C:\\ws", "Lpt9.log", true},
      {"C:\\ws", "com\xC2\xB9", true},
      {"C:\\ws", "LPT\xC2\xB3.txt", true},
      {"C:\\ws", "conin$", true},
      {"C:\\ws", "CONOUT$", true},
      {"C:\\ws", "sub\\nul", true},
      {"C:\\ws", "sub/PRN/x.txt", true},
      {"C:\\ws", "C:\\ws\\sub\\com2.txt", true},
      {"C:\\ws", "c:\\WS\\a.txt", false},
      {"C:\\ws", "C:/other/a.txt", false},  // the same volume: decided by where it really is
      {"C:\\ws", "a.txt", false},
      {"C:\\ws", "\\x\\y", false},
      {"C:\\ws", "sub/../a.txt", false},
      {"C:\\ws", "CONFIG.txt", false},
      {"C:\\ws", "console.log", false},
      {"C:\\ws", "aux_data", false},
      {"C:\\ws", "a.con", false},
      {"C:\\ws", "xnul", false},
      {"C:\\ws", "COM10", false},
      {"C:\\ws", "COM0", false},
      {"C:\\ws", "LPT", false},
      {"C:\\ws", "com\xC2\xB9x", false},
      {"C:\\ws", "COM\xC2\xB4", false},
      {"C:\\ws", "..", false},
      {"\\\\server\\share\\ws", "\\\\server\\share\\ws\\a.txt", false},
      {"\\\\server\\share\\ws", "\\\\SERVER\\Share\\other", false},
      {"\\\\server\\share\\ws", "//server/share/ws/a", false},
      {"\\\\server\\share\\ws", "\\\\server\\share2\\ws", true},
      {"\\\\server\\share\\ws", "\\\\evil\\share\\ws", true},
      {"\\\\server\\share\\ws", "C:\\ws", true},
      {"\\\\server\\share\\ws", "\\\\server\\share\\ws\\CON", true},
      {"", "\\\\127.0.0.1\\share\\x", true},
      {"", "C:\\x", false},
      {"", "nul", true},
  };
  // The rows with an empty root have no volume to compare with, so C:\x passes, while a share and
  // a device name are still refused. Device names match as whole names before the first dot:
  // prn.tar.gz is one, COM10, COM0 and a.con are not.
  for (const auto& c : cases) EXPECT_EQ(NamesOutsideByText(c.root, c.path), c.outside) << c.root << " " << c.path;
}

// Unlike the POSIX table, letter case is ignored and both separators are accepted. Server and
// share act together as the volume: \\server\share2 is not inside \\server\share, and
// C:\server\share\x has another volume altogether. Parent steps are undone before comparing, so
// C:\ws\..\x is outside.
TEST(WindowsIsWithinTest, Table) {
  struct {
    const char* root;
    const char* path;
    bool want;
  } cases[] = {
      {"C:\\ws", "C:\\ws", true},
      {"C:\\ws", "c:\\WS\\a", true},
      {"C:\\ws", "C:/ws/a/b", true},
      {"C:\\ws\\", "C:\\ws\\a", true},
      {"C:\\ws", "C:\\ws2", false},
      {"C:\\ws", "C:\\ws2\\a", false},
      {"C:\\ws", "D:\\ws\\a", false},
      {"C:\\ws", "C:\\ws\\..\\x", false},
      {"C:\\ws", "C:\\", false},
      {"C:\\", "c:\\anything", true},
      {"\\\\server\\share", "\\\\SERVER\\Share\\x", true},
      {"\\\\server\\share", "\\\\server\\share2\\x", false},
      {"\\\\server\\share\\ws", "\\\\server\\share\\ws\\..\\other", false},
      {"\\\\server\\share", "C:\\server\\share\\x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsWithin(c.root, c.path), c.want) << c.root << " " << c.path;
}

// The guard over a share: the root and the paths below it take the share's own form.
TEST(WindowsPathGuardUncTest, ShareRootKeepsItsForm) {
  // The empty home leaves no sensitive places, so the refusals below come from containment alone.
  auto g = NewPathGuard("\\\\server\\share\\ws", "");
  ASSERT_TRUE(g.has_value()) << g.error().Text();
  EXPECT_EQ(g->WorkspaceRoot(), "\\\\server\\share\\ws");
  // This is on the same share as the root, which the text rules let through, so the refusal has to
  // come from comparing the path with the root. The next input does the same with a sibling that
  // has the root as its prefix.
  auto out = g->Resolve("\\\\server\\share\\other\\x");
  ASSERT_FALSE(out.has_value());
  EXPECT_EQ(out.error().code, "PATH_OUT_OF_BOUNDS");
  auto sibling = g->Resolve("\\\\server\\share\\ws2");
  ASSERT_FALSE(sibling.has_value());
  EXPECT_EQ(sibling.error().code, "PATH_OUT_OF_BOUNDS");
}

TEST_F(WindowsPathGuardTest, SensitiveListUnderTheProfile) {
  const std::vector<std::string> names = {".ssh",  ".aws",    ".gnupg", ".kube",   ".vost-saas",  ".zu",
                                          ".drel", ".claude", ".netrc", ".docker", ".config\\gh", ".git-credentials"};
  // Checked before the loop, which uses one index for both lists. The comparison ignores letter
  // case, as the home may be spelled differently in the guard's list.
  ASSERT_EQ(guard_.SensitiveDirs().size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(base::EqualFold(guard_.SensitiveDirs()[i], home_ + "\\" + names[i])) << guard_.SensitiveDirs()[i];
  }
}

// Reparse data as the system stores it: the fixed header, a flags word for symbolic links,
// then the substitute name and the print name, each followed by a NUL.
std::string ReparseData(DWORD tag, const std::wstring& substitute, const std::wstring& print, ULONG flags = 0) {
  // Lengths are in bytes, two for each UTF-16 unit, and leave out the closing NUL.
  const WORD subBytes = static_cast<WORD>(substitute.size() * 2);
  const WORD printBytes = static_cast<WORD>(print.size() * 2);
  std::wstring names = substitute + L'\0' + print + L'\0';
  std::string out;
  auto put = [&out](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
  const WORD dataLength = static_cast<WORD>(8 + (tag == IO_REPARSE_TAG_SYMLINK ? sizeof flags : 0) + names.size() * 2);
  const WORD zero = 0;
  // The print name starts after the substitute name and its 2-byte NUL. With 14 units before it
  // the offset is 28 + 2 = 30.
  const WORD printOffset = static_cast<WORD>(subBytes + 2);
  put(&tag, sizeof tag);
  put(&dataLength, sizeof dataLength);
  // The first zero fills the reserved field of the header. The second is the offset of the
  // substitute name, which stands at the start of the names.
  put(&zero, sizeof zero);
  put(&zero, sizeof zero);
  put(&subBytes, sizeof subBytes);
  put(&printOffset, sizeof printOffset);
  put(&printBytes, sizeof printBytes);
  // A junction has no flags word, so its names start four bytes earlier than those of a symbolic
  // link. Writing it for both would shift the names against their offsets.
  if (tag == IO_REPARSE_TAG_SYMLINK) put(&flags, sizeof flags);
  put(names.data(), names.size() * 2);
  return out;
}

TEST(ReparseTargetTest, Table) {
  // Whole, this is 8 + 8 + 48 = 64 bytes. Cutting 30 leaves 34, while the substitute name runs to
  // byte 16 + 26 = 42, so the stated length reaches past the end. The cut to 10 bytes already ends
  // inside the offsets and lengths.
  const std::string truncated = ReparseData(IO_REPARSE_TAG_MOUNT_POINT, L"\\??\\C:\\target", L"C:\\target");
  struct Case {
    const char* name;
    std::string data;
    std::optional<std::string> want;
  } cases[] = {
      {"absolute symbolic link", ReparseData(IO_REPARSE_TAG_SYMLINK, L"\\??\\C:\\target", L"C:\\target"), "C:\\target"},
      {"relative symbolic link", ReparseData(IO_REPARSE_TAG_SYMLINK, L"..\\x", L"..\\x", 1), "..\\x"},
      {"relative link to the drive's root", ReparseData(IO_REPARSE_TAG_SYMLINK, L"\\x", L"\\x", 1), std::nullopt},
      {"relative link to another drive", ReparseData(IO_REPARSE_TAG_SYMLINK, L"D:x", L"D:x", 1), std::nullopt},
      {"junction", ReparseData(IO_REPARSE_TAG_MOUNT_POINT, L"\\??\\C:\\target\\", L""), "C:\\target\\"},
      {"junction to a share", ReparseData(IO_REPARSE_TAG_MOUNT_POINT, L"\\??\\UNC\\server\\share\\d", L""),
       "\\\\server\\share\\d"},
      {"junction to a volume by its GUID",
       ReparseData(IO_REPARSE_TAG_MOUNT_POINT, L"\\??\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\", L""),
       std::nullopt},
      {"other reparse point", ReparseData(IO_REPARSE_TAG_DEDUP, L"\\??\\C:\\x", L""), std::nullopt},
      {"names cut short", truncated.substr(0, truncated.size() - 30), std::nullopt},
      {"header cut short", truncated.substr(0, 10), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ReparseTarget(c.data), c.want) << c.name;
}

// Links made on the file system itself. Wine 8 makes neither kind (CreateSymbolicLinkW
// reports success and makes nothing; setting a reparse point fails), so there these cases are
// skipped and only Windows runs them.
class WindowsGuardLinkTest : public WindowsPathGuardTest {
 protected:
  // A junction at `at` to the absolute folder `target`; false when the system makes none.
  static bool MakeJunction(const std::string& at, const std::string& target) {
    // A junction is reparse data set on an existing empty folder, so the folder comes first. This
    // also returns false when something already stands at that path.
    if (!CreateDirectoryW(base::Widen(at).c_str(), nullptr)) return false;
    // The backup flag is needed to open a folder at all, and the reparse flag opens the folder
    // itself instead of following a link set on it.
    HANDLE h = CreateFileW(base::Widen(at).c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const std::wstring wide = base::Widen(target);
    std::string data = ReparseData(IO_REPARSE_TAG_MOUNT_POINT, L"\\??\\" + wide, wide);
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, data.data(), static_cast<DWORD>(data.size()), nullptr,
                                    0, &got, nullptr);
    CloseHandle(h);
    // Success of the call is not enough: the folder must also carry the reparse attribute
    // afterwards. The handle is closed first on both outcomes.
    return ok && IsReparsePoint(at);
  }
  static bool MakeSymlink(const std::string& at, const std::string& target, bool directory) {
    // Windows keeps separate kinds of links for files and folders, so the caller has to say which
    // one the target is. The other flag allows creation without elevated rights where developer
    // mode is on.
    const DWORD flags = (directory ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE;
    return CreateSymbolicLinkW(base::Widen(at).c_str(), base::Widen(target).c_str(), flags) && IsReparsePoint(at);
  }
  static bool IsReparsePoint(const std::string& at) {
    const DWORD attrs = GetFileAttributesW(base::Widen(at).c_str());
    // The failure value has all bits set and would pass the attribute test, so it is ruled out
    // first. The attributes are those of the link itself, so the target need not exist.
    return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }
};

TEST_F(WindowsGuardLinkTest, JunctionsAndSymbolicLinks) {
  const std::string outsideDir = base::JoinPath(base_, "outside");
  std::filesystem::create_directories(base::Widen(outsideDir));
  // The first junction doubles as a probe. If it cannot be made the test is skipped, and once it
  // works the later junctions are asserted.
  if (!MakeJunction(ws_ + "\\out", outsideDir)) GTEST_SKIP() << "this system makes no junctions (Wine 8)";
  ASSERT_TRUE(MakeJunction(ws_ + "\\in", ws_ + "\\sub"));
  ASSERT_TRUE(MakeJunction(ws_ + "\\tossh", home_ + "\\.ssh"));
  // All five links must be made for the flag to be true. The chain stops at the first failure, and
  // the symbolic link rows are then left out together while the junction rows still run.
  const bool symlinks = MakeSymlink(ws_ + "\\relout", "..\\outside", true) &&
                        MakeSymlink(ws_ + "\\relin", "sub", true) && MakeSymlink(ws_ + "\\afile", "a.txt", false) &&
                        MakeSymlink(ws_ + "\\toshare", "\\\\127.0.0.1\\share\\x", true) &&
                        MakeSymlink(ws_ + "\\todevice", "nul.txt", false);
  const std::string root = guard_.WorkspaceRoot();
  const std::string outside = " resolves outside workspace root " + base::Quote(root);
  struct Case {
    const char* name;
    std::string path;
    std::string want;
    std::string code;
    std::string message;
    bool needsSymlinks;
  } cases[] = {
      {"junction out of the workspace", "out\\x", "", "PATH_OUT_OF_BOUNDS", "path \"out\\\\x\"" + outside, false},
      {"junction inside", "in\\new.txt", root + "\\sub\\new.txt", "", "", false},
      {"junction into the profile's .ssh", "tossh\\id", "", "DENIED",
       "access to sensitive path " + base::Quote(home_ + "\\.ssh\\id") + " is denied", false},
      {"relative link out", "relout", "", "PATH_OUT_OF_BOUNDS", "path \"relout\"" + outside, true},
      {"relative link inside", "relin\\x", root + "\\sub\\x", "", "", true},
      {"link to a file", "afile", root + "\\a.txt", "", "", true},
      // The target is read and refused by its text; the share is never asked about.
      {"link to a share", "toshare\\x", "", "PATH_OUT_OF_BOUNDS", "path \"toshare\\\\x\"" + outside, true},
      {"link to a device name", "todevice", "", "PATH_OUT_OF_BOUNDS", "path \"todevice\"" + outside, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsSymlinks && !symlinks) continue;
    auto r = guard_.Resolve(c.path);
    // An empty code marks a row that must resolve. Its path is compared without letter case, since
    // a link's target may spell the folder differently from the guard's root.
    if (c.code.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_TRUE(base::EqualFold(*r, c.want)) << *r;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << *r;
    EXPECT_EQ(r.error().code, c.code);
    EXPECT_EQ(r.error().message, c.message);
  }
}

}  // namespace
}  // namespace zu::runner
