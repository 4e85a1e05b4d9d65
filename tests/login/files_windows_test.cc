// Where the Windows build keeps the credential and the device identity, and that what it
// writes reads back: paths under USERPROFILE with "\" separators, bytes without "\r".
#include <gtest/gtest.h>

#include <direct.h>
#include <windows.h>

#include <filesystem>
#include <regex>

#include "base/fs.h"
#include "base/fs_path.h"
#include "base/timefmt.h"
#include "base/win_text_windows.h"
#include "login/fingerprint.h"
#include "login/session_history.h"
#include "login/session_store.h"
#include "login/store.h"
#include "tests/support/env_sandbox.h"

namespace zu::login {
namespace {

namespace fs = std::filesystem;
using zu::testing::EnvSandbox;

TEST(WindowsStateDir, EnvironmentAndProfile) {
  struct Case {
    const char* name;
    const char* zuHome;
    const char* drelHome;
    std::string want;  // "~" marks the profile folder, "cwd" the current one
  };
  const Case cases[] = {
      {"neither: the profile folder", nullptr, nullptr, "~\\.zu"},
      {"ZU_HOME with a volume", "D:\\opt\\zu-state", nullptr, "D:\\opt\\zu-state"},
      {"forward slashes become backslashes", "D:/opt/zu", nullptr, "D:\\opt\\zu"},
      {"relative to the current folder", "rel/state/", nullptr, "cwd\\rel\\state"},
      {"DREL_HOME when ZU_HOME is blank", "", "\\\\server\\share\\drel", "\\\\server\\share\\drel"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EnvSandbox env;
    const std::string cwd = base::JoinPath(env.Root(), "cwd");
    fs::create_directories(cwd);
    const std::string old = base::CurrentDir();
    ASSERT_EQ(_chdir(cwd.c_str()), 0);
    if (c.zuHome != nullptr) env.Set("ZU_HOME", c.zuHome);
    if (c.drelHome != nullptr) env.Set("DREL_HOME", c.drelHome);
    auto dir = DefaultDir();
    auto authPath = DefaultAuthPath();
    ASSERT_EQ(_chdir(old.c_str()), 0);
    ASSERT_TRUE(dir) << dir.error().Text();
    std::string want = c.want;
    if (want.starts_with("~")) want = env.Home() + want.substr(1);
    if (want.starts_with("cwd")) want = cwd + want.substr(3);
    EXPECT_EQ(*dir, want);
    EXPECT_EQ(*authPath, want + "\\auth.json");
  }
}

TEST(WindowsCredential, SavedLoadedAndFoundByTheSignedInCheck) {
  EnvSandbox env;
  auto path = DefaultAuthPath();
  ASSERT_TRUE(path) << path.error().Text();
  ASSERT_EQ(*path, env.Home() + "\\.zu\\auth.json");

  AuthFile a;
  a.sessionToken = "tok-abc";
  a.user = {"u-1", "小明"};
  a.expiresAt = *base::ParseRfc3339("2099-03-01T16:00:00+08:00");
  a.expiresOffset = std::chrono::hours(8);
  ASSERT_TRUE(SaveAuth(*path, a));

  auto bytes = base::ReadFile(*path);
  ASSERT_TRUE(bytes) << bytes.error().Text();
  EXPECT_EQ(bytes->find('\r'), std::string::npos) << "the file is written as binary";
  EXPECT_NE(bytes->find("\"expires_at\": \"2099-03-01T16:00:00+08:00\""), std::string::npos) << *bytes;
  for (const auto& e : fs::directory_iterator(env.Home() + "\\.zu")) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".tmp-")) << e.path().string();
  }

  auto back = LoadAuth(*path);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->sessionToken, "tok-abc");
  EXPECT_EQ(back->user.nickname, "小明");
  auto signedIn = SignedInAuth(std::chrono::system_clock::now());
  ASSERT_TRUE(signedIn) << signedIn.error().Text();
  ASSERT_TRUE(signedIn->has_value());
  EXPECT_EQ((*signedIn)->sessionToken, "tok-abc");

  // Saving again replaces the file, which Windows refuses to rename over unless asked.
  a.sessionToken = "tok-new";
  ASSERT_TRUE(SaveAuth(*path, a));
  EXPECT_EQ(LoadAuth(*path)->sessionToken, "tok-new");
}

TEST(WindowsSessionHistory, AppendedReadBackAndRemovedWithTheRecord) {
  EnvSandbox env;
  SessionRecord r;
  r.sessionId = "s-1";
  ASSERT_TRUE(SaveSession(r));
  ASSERT_TRUE(AppendSessionHistory("s-1", base::Json{{"n", 1}, {"text", "a\nb"}}));
  ASSERT_TRUE(AppendSessionHistory("s-1", base::Json{{"n", 2}}));
  const std::string path = env.Home() + "\\.zu\\sessions\\s-1.history.jsonl";
  auto bytes = base::ReadFile(path);
  ASSERT_TRUE(bytes) << bytes.error().Text();
  EXPECT_EQ(*bytes, "{\"n\":1,\"text\":\"a\\nb\"}\n{\"n\":2}\n") << "appended as binary, one line each";
  auto entries = LoadSessionHistory("s-1");
  ASSERT_TRUE(entries) << entries.error().Text();
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[1]["n"], 2);
  ASSERT_TRUE(RemoveSession("s-1"));
  EXPECT_FALSE(fs::exists(path));
}

// A state folder named in any language: the history's size is read there too, so a full
// history is refused rather than grown past its cap.
TEST(WindowsSessionHistory, FullHistoryRefusedInAFolderOfAnyName) {
  EnvSandbox env;
  const std::string home = env.Root() + "\\家";
  env.Set("ZU_HOME", "");  // put back when the test ends
  // Through the wide API: the C runtime's setenv passes the ANSI code page, which lacks "家".
  ASSERT_TRUE(SetEnvironmentVariableW(L"ZU_HOME", base::Widen(home).c_str()));
  ASSERT_TRUE(AppendSessionHistory("s-1", base::Json{{"n", 1}}));
  fs::resize_file(base::FsPath(home + "\\sessions\\s-1.history.jsonl"), kMaxSessionHistoryBytes);
  EXPECT_FALSE(AppendSessionHistory("s-1", base::Json{{"n", 2}}));
}

TEST(WindowsCredential, OlderInstallationFolderIsRead) {
  EnvSandbox env;
  EnvSandbox::WriteFile(env.Home() + "\\.drel\\auth.json", R"({"session_token":"legacy"})");
  auto path = DefaultAuthPath();
  ASSERT_TRUE(path);
  auto a = LoadAuth(*path);
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_EQ(a->sessionToken, "legacy");
  EXPECT_FALSE(fs::exists(env.Home() + "\\.zu\\auth.json")) << "read, never moved";
}

TEST(WindowsIdentity, CreatedOnceWithTheWindowsFingerprint) {
  EnvSandbox env;
  const std::string dir = base::JoinPath(env.Root(), "state");
  auto first = LoadOrCreateIdentity(dir);
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->fingerprint,
            ComputeFingerprint(MachineId(), DeviceName(), "windows", "amd64", CurrentUser(), first->salt));
  // A Wine prefix and every Windows installation keep a MachineGuid; the fall-back is for
  // systems without one.
  EXPECT_TRUE(std::regex_match(MachineId(), std::regex("[0-9a-fA-F-]{36}"))) << MachineId();
  EXPECT_TRUE(fs::is_regular_file(dir + "\\device.json"));

  auto second = LoadOrCreateIdentity(dir);
  ASSERT_TRUE(second) << second.error().Text();
  EXPECT_EQ(second->salt, first->salt);
  EXPECT_EQ(second->fingerprint, first->fingerprint);
}

}  // namespace
}  // namespace zu::login
