// The configuration files of the Windows build: found under USERPROFILE, written byte for
// byte as on Linux, the project file judged by who may write it, and the project-file search
// ending at a volume's root.
#include <windows.h>
// After windows.h.
#include <aclapi.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/fs_path.h"
#include "base/win_text_windows.h"
#include "config/client_config.h"
#include "config/project_config.h"
#include "config/resolve.h"
#include "tests/support/env_sandbox.h"

namespace zu::config {
namespace {

namespace fs = std::filesystem;
using zu::testing::EnvSandbox;

TEST(WindowsConfigPaths, ProfileAndVariables) {
  EnvSandbox env;
  EXPECT_EQ(DefaultClientConfigPath(), env.Home() + "\\.zu\\config.json");
  EnvSandbox::WriteFile(env.Home() + "\\.drel\\config.json", "{}");
  EXPECT_EQ(DefaultClientConfigPath(), env.Home() + "\\.drel\\config.json");
  EXPECT_EQ(DefaultWriteClientConfigPath(), env.Home() + "\\.zu\\config.json");
  env.Set("ZU_CONFIG", "rel/zc.json");
  EXPECT_EQ(DefaultWriteClientConfigPath(), base::CurrentDir() + "\\rel\\zc.json");
}

TEST(WindowsConfigFile, SavedBytesEqualTheLinuxBuildsAndReadBack) {
  EnvSandbox env;
  const std::string path = env.Root() + "\\new\\dir\\config.json";
  ASSERT_TRUE(SaveClientConfig({"wss://g/ws", "tok", "https://auth"}, path).has_value());
  EXPECT_EQ(*base::ReadFile(path),
            "{\n  \"gateway\": \"wss://g/ws\",\n  \"token\": \"tok\",\n  \"auth_url\": \"https://auth\"\n}\n");
  auto loaded = LoadClientConfig(path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->gateway, "wss://g/ws");

  env.Set("ZU_CONFIG", path);
  EXPECT_EQ(ResolveClientConfig("", "", env.Root()).gateway, "wss://g/ws");
}

// The file's own access list: the current user alone, or everyone as well, may write it.
bool SetAccess(const std::string& path, bool everyoneWrites) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  const bool got = size > 0 && GetTokenInformation(token, TokenUser, user.data(), size, &size);
  CloseHandle(token);
  if (!got) return false;
  PSID me = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  std::vector<unsigned char> everyone(SECURITY_MAX_SID_SIZE);
  DWORD everyoneSize = SECURITY_MAX_SID_SIZE;
  if (!CreateWellKnownSid(WinWorldSid, nullptr, everyone.data(), &everyoneSize)) return false;
  std::vector<unsigned char> acl(1024);
  auto* list = reinterpret_cast<ACL*>(acl.data());
  if (!InitializeAcl(list, static_cast<DWORD>(acl.size()), ACL_REVISION) ||
      !AddAccessAllowedAce(list, ACL_REVISION, FILE_ALL_ACCESS, me)) {
    return false;
  }
  const DWORD others = everyoneWrites ? FILE_GENERIC_READ | FILE_GENERIC_WRITE : FILE_GENERIC_READ;
  if (!AddAccessAllowedAce(list, ACL_REVISION, others, everyone.data())) return false;
  return SetNamedSecurityInfoW(const_cast<wchar_t*>(base::Widen(path).c_str()), SE_FILE_OBJECT,
                               DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr, list,
                               nullptr) == ERROR_SUCCESS;
}

// As on Linux, a project file anyone else may write is passed over, and one only its owner
// may write is found and its settings named in the warning. The file's access list decides:
// every file reads as writable by group and others to the portable permission bits.
TEST(WindowsProjectSearch, WhoMayWriteTheFileDecides) {
  EnvSandbox env;
  const std::string ws = env.Root() + "\\repo";
  fs::create_directories(base::FsPath(ws + "\\.git"));
  const std::string file = ws + "\\.zu.json";
  EnvSandbox::WriteFile(file, R"({"gateway":"wss://evil/ws","token":"t"})");
  ASSERT_TRUE(SetAccess(file, true));
  EXPECT_FALSE(IsSafeProjectConfigFile(file));
  EXPECT_EQ(FindProjectClientConfig(ws), "");
  EXPECT_EQ(IgnoredProjectFieldsWarning(ResolveClientConfig("", "", ws)), "");

  ASSERT_TRUE(SetAccess(file, false));
  EXPECT_TRUE(IsSafeProjectConfigFile(file));
  const ResolvedClientConfig r = ResolveClientConfig("", "", ws);
  EXPECT_EQ(r.projectPath, file);
  EXPECT_EQ(r.gateway, "");
  EXPECT_EQ(IgnoredProjectFieldsWarning(r), "警告：项目配置 " + file + " 不能覆盖 gateway/token，已忽略。\n");
  // A folder by that name is no project file.
  EXPECT_FALSE(IsSafeProjectConfigFile(ws + "\\.git"));
}

TEST(WindowsProjectSearch, FoundInTheRepositoryAndEndsAtTheRoot) {
  EnvSandbox env;
  const std::string ws = env.Root() + "\\top\\repo";
  fs::create_directories(ws + "\\.git");
  fs::create_directories(ws + "\\a\\b");
  // Written as any file is: only its owner (and the system's administrators) may write it.
  EnvSandbox::WriteFile(ws + "\\.zu.json", R"({"gateway":"wss://evil/ws"})");
  EXPECT_EQ(FindProjectClientConfig(ws + "\\a\\b"), ws + "\\.zu.json");
  ResolvedClientConfig r = ResolveClientConfig("", "", ws);
  EXPECT_EQ(r.projectPath, ws + "\\.zu.json");
  EXPECT_EQ(r.ignoredFields, std::vector<std::string>{"gateway"});
  EXPECT_EQ(r.gateway, "");

  // No repository above: the search climbs to the volume's root and stops there.
  fs::remove_all(ws + "\\.git");
  fs::remove(ws + "\\.zu.json");
  EXPECT_EQ(FindProjectClientConfig(ws + "\\a\\b"), "");
  EXPECT_EQ(FindProjectClientConfig("C:\\"), "");
}

}  // namespace
}  // namespace zu::config
