// The user's configuration file: what is written, with which permissions, and that a write
// that fails part-way leaves the previous file as it was.
#include "config/client_config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/fs.h"
#include "tests/support/env_sandbox.h"
#include "tests/support/write_limit.h"

namespace zu::config {
namespace {

using zu::testing::EnvSandbox;
namespace fs = std::filesystem;

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(ClientConfigFile, SaveCreatesOwnerOnlyFilesInKeyOrder) {
  EnvSandbox env;
  const std::string path = env.Root() + "/new/dir/config.json";
  ASSERT_TRUE(SaveClientConfig({"", "", ""}, path).has_value());
  EXPECT_EQ(*base::ReadFile(path), "{\n  \"gateway\": \"\"\n}\n");
  ASSERT_TRUE(SaveClientConfig({"wss://g/ws", "tok", "https://auth"}, path).has_value());
  EXPECT_EQ(*base::ReadFile(path),
            "{\n  \"gateway\": \"wss://g/ws\",\n  \"token\": \"tok\",\n  \"auth_url\": \"https://auth\"\n}\n");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((env.Root() + "/new/dir").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  auto loaded = LoadClientConfig(path);
  ASSERT_TRUE(loaded.has_value());
  EXPECT_EQ(loaded->authUrl, "https://auth");
}

// Signing in loads the file, changes the sign-in fields and saves it whole.
TEST(ClientConfigFile, SandboxSettingsSurviveASave) {
  EnvSandbox env;
  const std::string path = env.Root() + "/config.json";
  EnvSandbox::WriteFile(
      path,
      "{\"gateway\": \"wss://old/ws\", \"sandbox\": \"strict\", \"sandbox_network\": false, "
      "\"sandbox_writable\": [\"~/.cache\", \"/opt/cache\"], \"sandbox_hidden\": [\"~/.work-token\"], "
      "\"sandbox_env_allow\": [\"NPM_TOKEN\"], \"sandbox_git_writable\": true}");
  auto cfg = LoadClientConfig(path);
  ASSERT_TRUE(cfg.has_value());
  EXPECT_EQ(cfg->sandbox, "strict");
  EXPECT_EQ(cfg->sandboxNetwork, false);
  EXPECT_EQ(cfg->sandboxWritable, (std::vector<std::string>{"~/.cache", "/opt/cache"}));
  cfg->gateway = "wss://new/ws";
  cfg->token = "tok";
  ASSERT_TRUE(SaveClientConfig(*cfg, path).has_value());
  EXPECT_EQ(
      *base::ReadFile(path),
      "{\n  \"gateway\": \"wss://new/ws\",\n  \"token\": \"tok\",\n  \"sandbox\": \"strict\",\n"
      "  \"sandbox_network\": false,\n  \"sandbox_writable\": [\n    \"~/.cache\",\n    \"/opt/cache\"\n  ],\n"
      "  \"sandbox_hidden\": [\n    \"~/.work-token\"\n  ],\n  \"sandbox_env_allow\": [\n    \"NPM_TOKEN\"\n  ],\n"
      "  \"sandbox_git_writable\": true\n}\n");
}

TEST(ClientConfigFile, FailedSaveLeavesThePreviousFileAndNoTemporary) {
  EnvSandbox env;
  const std::string dir = env.Root() + "/zu";
  const std::string path = dir + "/config.json";
  ASSERT_TRUE(SaveClientConfig({"wss://old/ws", "", ""}, path).has_value());
  const std::string before = *base::ReadFile(path);

  // The new text is larger than the child may write, as on a disk that fills up mid-write.
  const ClientConfig big{"wss://new/ws", std::string(8192, 't'), "https://auth"};
  EXPECT_TRUE(testing::WithFileSizeLimit(1024, [&] {
    auto st = SaveClientConfig(big, path);
    return !st && st.error().Text().find("file too large") != std::string::npos;
  }));
  EXPECT_EQ(*base::ReadFile(path), before);
  EXPECT_EQ(Names(dir), std::vector<std::string>{"config.json"});
}

TEST(ClientConfigFile, LoadErrors) {
  EnvSandbox env;
  EXPECT_FALSE(LoadClientConfig(env.Root() + "/missing.json").has_value());
  EnvSandbox::WriteFile(env.Root() + "/bad.json", "{\"gateway\": 5}");
  EXPECT_FALSE(LoadClientConfig(env.Root() + "/bad.json").has_value());
  EnvSandbox::WriteFile(env.Root() + "/junk.json", "\x01\x02");
  EXPECT_FALSE(LoadClientConfig(env.Root() + "/junk.json").has_value());
  for (const char* bad :
       {"{\"sandbox\": false}", "{\"sandbox_network\": \"no\"}", "{\"sandbox_writable\": \"~/.cache\"}",
        "{\"sandbox_writable\": [\"~/.cache\", 1]}", "{\"sandbox_hidden\": \"~/x\"}", "{\"sandbox_env_allow\": [1]}",
        "{\"sandbox_git_writable\": \"yes\"}"}) {
    EnvSandbox::WriteFile(env.Root() + "/sandbox.json", bad);
    EXPECT_FALSE(LoadClientConfig(env.Root() + "/sandbox.json").has_value()) << bad;
  }
}

}  // namespace
}  // namespace zu::config
