// The path guard with Windows path rules: volumes and UNC shares, "\" and "/" as separators,
// containment and the sensitive locations compared without letter case, NUL refused.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/strings.h"
#include "base/win_text_windows.h"
#include "runner/security/path_guard.h"

namespace zu::runner {
namespace {

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

class WindowsPathGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    base_ = base::JoinPath(base::TempDir(),
                           "zu-guard-" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++serial));
    std::filesystem::remove_all(base::Widen(base_));
    home_ = base::JoinPath(base_, "home");
    ws_ = base::JoinPath(base_, "ws");
    ws2_ = base::JoinPath(base_, "ws2");
    for (const std::string& d : {home_ + "\\.ssh", ws_ + "\\sub", ws2_}) {
      std::filesystem::create_directories(base::Widen(d));
    }
    for (const std::string& f : {home_ + "\\.ssh\\id", ws_ + "\\a.txt", ws2_ + "\\file"}) {
      std::ofstream(std::filesystem::path(base::Widen(f))) << "x\n";
    }
    const wchar_t* old = _wgetenv(L"USERPROFILE");
    oldProfile_ = old == nullptr ? L"" : old;
    _wputenv_s(L"USERPROFILE", base::Widen(home_).c_str());
    auto g = NewPathGuard(ws_);
    ASSERT_TRUE(g.has_value()) << g.error().Text();
    guard_ = *g;
  }
  void TearDown() override {
    _wputenv_s(L"USERPROFILE", oldProfile_.c_str());
    std::error_code ec;
    std::filesystem::remove_all(base::Widen(base_), ec);
  }

  std::string base_, home_, ws_, ws2_;
  std::wstring oldProfile_;
  PathGuard guard_;
};

TEST_F(WindowsPathGuardTest, ResolveTable) {
  const std::string root = guard_.WorkspaceRoot();
  ASSERT_TRUE(base::EqualFold(root, ws_)) << root;
  const std::string outside = " resolves outside workspace root " + base::Quote(root);
  struct Case {
    const char* name;
    std::string path;
    std::string want;  // the resolved path, when code is empty
    std::string code;
    std::string message;  // "" for a refusal whose text is the system's
  };
  const std::vector<Case> cases = {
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
         for (char& c : p) c = c == '\\' ? '/' : c;
         return p;
       }(),
       root + "\\sub\\x", "", ""},
      {"separator without volume is relative", "\\x\\y", root + "\\x\\y", "", ""},
      {"volume without separator is relative", "C:x", root + "\\C:x", "", ""},
      {"sibling with the root as prefix", ws2_ + "\\file", "", "PATH_OUT_OF_BOUNDS",
       "path " + base::Quote(ws2_ + "\\file") + outside},
      {"dotdot", "..", "", "PATH_OUT_OF_BOUNDS", "path \"..\"" + outside},
      {"dotdot with forward slash", "sub/../../ws2", "", "PATH_OUT_OF_BOUNDS", "path \"sub/../../ws2\"" + outside},
      {"missing then dotdot out", "n1\\..\\..\\x", "", "PATH_OUT_OF_BOUNDS", "path \"n1\\\\..\\\\..\\\\x\"" + outside},
      {"dotdot back in", "sub\\..\\a.txt", root + "\\a.txt", "", ""},
      {"another drive", "D:\\ws\\a.txt", "", "PATH_OUT_OF_BOUNDS", "path \"D:\\\\ws\\\\a.txt\"" + outside},
      {"unc share", "\\\\server\\share\\x", "", "PATH_OUT_OF_BOUNDS", ""},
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
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = guard_.Resolve(c.path);
    if (c.code.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_EQ(*r, c.want);
      continue;
    }
    ASSERT_FALSE(r.has_value()) << *r;
    EXPECT_EQ(r.error().code, c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message);
    }
  }
}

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
  auto g = NewPathGuard("\\\\server\\share\\ws", "");
  ASSERT_TRUE(g.has_value()) << g.error().Text();
  EXPECT_EQ(g->WorkspaceRoot(), "\\\\server\\share\\ws");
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
  ASSERT_EQ(guard_.SensitiveDirs().size(), names.size());
  for (size_t i = 0; i < names.size(); ++i) {
    EXPECT_TRUE(base::EqualFold(guard_.SensitiveDirs()[i], home_ + "\\" + names[i])) << guard_.SensitiveDirs()[i];
  }
}

}  // namespace
}  // namespace zu::runner
