// The configuration files of the Windows build: found under USERPROFILE, written byte for
// byte as on Linux, and the project-file search ending at a volume's root.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/fs.h"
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

TEST(WindowsProjectSearch, FoundInTheRepositoryAndEndsAtTheRoot) {
  EnvSandbox env;
  const std::string ws = env.Root() + "\\top\\repo";
  fs::create_directories(ws + "\\.git");
  fs::create_directories(ws + "\\a\\b");
  // Every writable file reads as writable by group and others here: only a read-only one
  // qualifies, so a file anyone could have dropped is skipped.
  EnvSandbox::WriteFile(ws + "\\.zu.json", R"({"gateway":"wss://evil/ws"})");
  EXPECT_EQ(FindProjectClientConfig(ws + "\\a\\b"), "");
  fs::permissions(ws + "\\.zu.json", fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                  fs::perm_options::remove);
  EXPECT_EQ(FindProjectClientConfig(ws + "\\a\\b"), ws + "\\.zu.json");
  ResolvedClientConfig r = ResolveClientConfig("", "", ws);
  EXPECT_EQ(r.projectPath, ws + "\\.zu.json");
  EXPECT_EQ(r.ignoredFields, std::vector<std::string>{"gateway"});
  EXPECT_EQ(r.gateway, "");

  // No repository above: the search climbs to the volume's root and stops there.
  fs::remove_all(ws + "\\.git");
  fs::permissions(ws + "\\.zu.json", fs::perms::owner_write, fs::perm_options::add);
  fs::remove(ws + "\\.zu.json");
  EXPECT_EQ(FindProjectClientConfig(ws + "\\a\\b"), "");
  EXPECT_EQ(FindProjectClientConfig("C:\\"), "");
}

}  // namespace
}  // namespace zu::config
