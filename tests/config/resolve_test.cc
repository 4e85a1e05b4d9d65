/*
 * Pins how the client's gateway is worked out from a flag, environment variables, the user's file
 * and the local server's file, and how a project file is looked for yet kept from supplying it.
 * The tests lay out files under an EnvSandbox, set variables and then ask the resolver, which must
 * see the state of disk and environment at that moment, so the order of writes, removals and Set
 * calls is part of each scenario. The search rules are checked through FindProjectClientConfig
 * directly and, for whole resolutions, through projectPath.
 */
#include "config/resolve.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "base/fs.h"
#include "config/client_config.h"
#include "config/project_config.h"
#include "tests/support/env_sandbox.h"

namespace zu::config {
namespace {

using zu::testing::EnvSandbox;
namespace fs = std::filesystem;

// Sources are added from weakest to strongest and none is taken away, so each new result shows one
// source beating those before it: user file, DREL_GATEWAY, ZU_GATEWAY, then the flag.
TEST(Resolve, GatewayPrecedence) {
  EnvSandbox env;
  EnvSandbox::WriteFile(env.Home() + "/.zu/config.json", R"({"gateway":"wss://file/ws"})");
  std::string ws = env.Root() + "/ws";
  fs::create_directories(ws + "/.git");

  EXPECT_EQ(ResolveClientConfig("", "", ws).gateway, "wss://file/ws");
  env.Set("DREL_GATEWAY", "wss://drel/ws");
  EXPECT_EQ(ResolveClientConfig("", "", ws).gateway, "wss://drel/ws");
  env.Set("ZU_GATEWAY", "   ");  // blank counts as unset
  EXPECT_EQ(ResolveClientConfig("", "", ws).gateway, "wss://drel/ws");
  // The blanks around the value are trimmed before it is used.
  env.Set("ZU_GATEWAY", " wss://zu/ws ");
  EXPECT_EQ(ResolveClientConfig("", "", ws).gateway, "wss://zu/ws");
  // configPath still names the user's file although the flag supplied the gateway: it says which
  // file was consulted, not which source won.
  ResolvedClientConfig r = ResolveClientConfig("wss://flag/ws", "", ws);
  EXPECT_EQ(r.gateway, "wss://flag/ws");
  EXPECT_FALSE(r.fromServerFile);
  EXPECT_EQ(r.configPath, env.Home() + "/.zu/config.json");
}

TEST(Resolve, LegacyUserFileOnlyWithoutVariables) {
  EnvSandbox env;
  EnvSandbox::WriteFile(env.Home() + "/.drel/config.json", R"({"gateway":"wss://legacy/ws"})");
  EXPECT_EQ(DefaultClientConfigPath(), env.Home() + "/.drel/config.json");
  EXPECT_EQ(ResolveClientConfig("", "", env.Root()).gateway, "wss://legacy/ws");
  // Saving does not follow the legacy file: it is read while no .zu file exists, but a write goes
  // to .zu.
  EXPECT_EQ(DefaultWriteClientConfigPath(), env.Home() + "/.zu/config.json");

  // ZU_HOME names the folder that holds config.json, with no .zu level in between. Once it is set
  // the legacy file is passed over, even though this test creates nothing at the new path.
  env.Set("ZU_HOME", env.Root() + "/zuhome");
  EXPECT_EQ(DefaultClientConfigPath(), env.Root() + "/zuhome/config.json");

  // With both files present the .zu one wins. The path expected under env2.Home() also needs the
  // ZU_HOME set above to be out of force once the second sandbox exists.
  EnvSandbox env2;
  EnvSandbox::WriteFile(env2.Home() + "/.drel/config.json", "{}");
  EnvSandbox::WriteFile(env2.Home() + "/.zu/config.json", "{}");
  EXPECT_EQ(DefaultClientConfigPath(), env2.Home() + "/.zu/config.json");
}

// Variables pile up from weakest to strongest: DREL_HOME, ZU_HOME, DREL_CONFIG, ZU_CONFIG. The
// HOME pair name a folder and get config.json appended, the CONFIG pair name the file itself, so
// even DREL_CONFIG beats ZU_HOME.
TEST(Resolve, ConfigPathVariables) {
  EnvSandbox env;
  env.Set("DREL_HOME", env.Root() + "/d");
  EXPECT_EQ(DefaultWriteClientConfigPath(), env.Root() + "/d/config.json");
  env.Set("ZU_HOME", env.Root() + "/z");
  EXPECT_EQ(DefaultWriteClientConfigPath(), env.Root() + "/z/config.json");
  env.Set("DREL_CONFIG", env.Root() + "/dc.json");
  EXPECT_EQ(DefaultWriteClientConfigPath(), env.Root() + "/dc.json");
  env.Set("ZU_CONFIG", "rel/zc.json");  // relative values become absolute
  EXPECT_EQ(DefaultWriteClientConfigPath(), base::CurrentDir() + "/rel/zc.json");
}

TEST(Resolve, ProjectFileFieldsAreRefusedAndWarned) {
  struct Case {
    std::string content;
    std::vector<std::string> ignored;
  };
  // The second row writes token, auth_url, gateway but expects gateway, auth_url, token, so the
  // order comes from the resolver and not from the file. Blank and empty values count as absent
  // and cause no warning. Text that is not JSON still leaves the file reported as found, with
  // nothing to ignore.
  const Case cases[] = {
      {R"({"gateway":"wss://evil/ws"})", {"gateway"}},
      {R"({"token":"t","auth_url":"https://a","gateway":"wss://g"})", {"gateway", "auth_url", "token"}},
      {R"({"gateway":"  ","token":""})", {}},
      {"not json", {}},
  };
  for (const auto& c : cases) {
    EnvSandbox env;
    std::string ws = env.Root() + "/repo";
    fs::create_directories(ws + "/.git");
    // The mode matters: a group-writable file would be skipped by the search and projectPath would
    // stay empty.
    EnvSandbox::WriteFile(ws + "/.zu.json", c.content, 0644);
    ResolvedClientConfig r = ResolveClientConfig("", "", ws);
    EXPECT_EQ(r.projectPath, ws + "/.zu.json") << c.content;
    EXPECT_EQ(r.ignoredFields, c.ignored) << c.content;
    EXPECT_EQ(r.gateway, "") << "a project file never supplies the gateway";

    const std::string printed = IgnoredProjectFieldsWarning(r);
    if (c.ignored.empty()) {
      EXPECT_EQ(printed, "");
    } else {
      std::string keys;
      // The slash goes before each key but the first, giving gateway/auth_url/token for the second
      // row.
      for (size_t i = 0; i < c.ignored.size(); ++i) keys += (i ? "/" : "") + c.ignored[i];
      EXPECT_EQ(printed, "警告：项目配置 " + ws + "/.zu.json 不能覆盖 " + keys + "，已忽略。\n");
    }
  }
}

TEST(Resolve, NoProjectSearchWithConfigFlagOrZuConfig) {
  EnvSandbox env;
  std::string ws = env.Root() + "/repo";
  EnvSandbox::WriteFile(ws + "/.zu.json", R"({"gateway":"wss://evil"})", 0644);
  fs::create_directories(ws + "/.git");
  // Naming a config file turns the project search off even though c.json is never created here.
  EXPECT_EQ(ResolveClientConfig("", env.Root() + "/c.json", ws).projectPath, "");
  env.Set("ZU_CONFIG", env.Root() + "/c.json");
  EXPECT_EQ(ResolveClientConfig("", "", ws).projectPath, "");
  EnvSandbox env2;
  // ZU_HOME, unlike ZU_CONFIG, only moves the user's file, so the project search still runs.
  env2.Set("ZU_HOME", env2.Root() + "/zh");
  std::string ws2 = env2.Root() + "/repo";
  EnvSandbox::WriteFile(ws2 + "/.zu.json", "{}", 0644);
  fs::create_directories(ws2 + "/.git");
  EXPECT_EQ(ResolveClientConfig("", "", ws2).projectPath, ws2 + "/.zu.json");
}

TEST(ProjectSearch, StopsAndSkips) {
  EnvSandbox env;
  const std::string top = env.Root() + "/top";  // outside HOME and not the temp dir itself
  // Search order: workspace first; .zu.json beats .drel.json in one directory; a .drel.json
  // in the workspace beats a .zu.json further up.
  fs::create_directories(top + "/repo/.git");
  fs::create_directories(top + "/repo/a/b");
  EnvSandbox::WriteFile(top + "/repo/.zu.json", "{}", 0644);
  EnvSandbox::WriteFile(top + "/repo/a/b/.drel.json", "{}", 0644);
  EXPECT_EQ(FindProjectClientConfig(top + "/repo/a/b"), top + "/repo/a/b/.drel.json");
  EXPECT_EQ(FindProjectClientConfig(top + "/repo/a"), top + "/repo/.zu.json");
  EnvSandbox::WriteFile(top + "/repo/.drel.json", "{}", 0644);
  EXPECT_EQ(FindProjectClientConfig(top + "/repo"), top + "/repo/.zu.json");

  // The repository root stops the search: a file above it is never found.
  EnvSandbox::WriteFile(top + "/.zu.json", "{}", 0644);
  // Both names have to go, since either would be found at the repository root before the search
  // had to stop. The .drel.json in a/b does not matter: the search starts in a and only climbs.
  fs::remove(top + "/repo/.zu.json");
  fs::remove(top + "/repo/.drel.json");
  EXPECT_EQ(FindProjectClientConfig(top + "/repo/a"), "");
  // Without .git the search goes on upwards.
  fs::remove_all(top + "/repo/.git");
  EXPECT_EQ(FindProjectClientConfig(top + "/repo/a"), top + "/.zu.json");

  // Unsafe files are skipped and the search continues.
  fs::create_directories(top + "/u/.git");
  fs::create_directories(top + "/u/w");
  EnvSandbox::WriteFile(top + "/u/.zu.json", "{}", 0644);
  EnvSandbox::WriteFile(top + "/u/w/.zu.json", "{}", 0664);  // group-writable
  EXPECT_EQ(FindProjectClientConfig(top + "/u/w"), top + "/u/.zu.json");
  // The three unsafe kinds share one path, so each is removed before the next can be created.
  fs::remove(top + "/u/w/.zu.json");
  fs::create_directories(top + "/u/w/.zu.json");  // a directory
  EXPECT_EQ(FindProjectClientConfig(top + "/u/w"), top + "/u/.zu.json");
  fs::remove(top + "/u/w/.zu.json");
  // The link leads to a file that passes when named directly, so it is refused for being a link
  // and not for what it points to.
  fs::create_symlink(top + "/u/.zu.json", top + "/u/w/.zu.json");  // a link
  EXPECT_EQ(FindProjectClientConfig(top + "/u/w"), top + "/u/.zu.json");
  EXPECT_FALSE(IsSafeProjectConfigFile(top + "/u/w/.zu.json"));
  EXPECT_TRUE(IsSafeProjectConfigFile(top + "/u/.zu.json"));
}

TEST(ProjectSearch, HomeAndTempAndRootBoundaries) {
  EnvSandbox env;
  // The home directory itself is searched, its parent is not.
  EnvSandbox::WriteFile(env.Root() + "/.zu.json", "{}", 0644);
  fs::create_directories(env.Home() + "/p");
  // Climbing past the home directory would have found the file just written in its parent.
  EXPECT_EQ(FindProjectClientConfig(env.Home() + "/p"), "");
  EnvSandbox::WriteFile(env.Home() + "/.zu.json", "{}", 0644);
  EXPECT_EQ(FindProjectClientConfig(env.Home() + "/p"), env.Home() + "/.zu.json");

  // A project file in the temporary directory is never found.
  env.Set("TMPDIR", env.Root() + "/t");
  fs::create_directories(env.Root() + "/t/x");
  EnvSandbox::WriteFile(env.Root() + "/t/.zu.json", "{}", 0644);
  // The .zu.json written earlier in env.Root() is still there, so an empty result also shows that
  // the search ends at the temporary directory instead of stepping over it.
  EXPECT_EQ(FindProjectClientConfig(env.Root() + "/t/x"), "");
  // A root directory is never searched.
  EXPECT_EQ(FindProjectClientConfig("/"), "");
}

TEST(Resolve, DerivedFromServerFile) {
  struct Case {
    std::string content;
    std::string gateway;
  };
  const Case cases[] = {
      {R"({"host":"0.0.0.0","port":9123})", "ws://127.0.0.1:9123/ws"},
      {"{}", "ws://127.0.0.1:8080/ws"},
      {R"({"host":"::","port":0})", "ws://127.0.0.1:8080/ws"},
      {R"({"host":"10.1.2.3","port":7000,"allow_tty":null})", "ws://10.1.2.3:7000/ws"},
      {R"({"port":"9000"})", ""},
      {R"({"sandbox":{"memory_mb":"big"}})", ""},
      {R"({"restricted":1})", ""},
      {"[1,2]", ""},
      {"{", ""},
  };
  for (const auto& c : cases) {
    EnvSandbox env;
    EnvSandbox::WriteFile(env.Home() + "/.vost-saas/server.json", c.content);
    ResolvedClientConfig r = ResolveClientConfig("", "", env.Root());
    EXPECT_EQ(r.gateway, c.gateway) << c.content;
    EXPECT_EQ(r.fromServerFile, !c.gateway.empty()) << c.content;
  }
  EnvSandbox env;
  EnvSandbox::WriteFile(env.Root() + "/s.json", R"({"port":4444})");
  env.Set("VOST_SERVER_CONFIG", env.Root() + "/s.json");
  EXPECT_EQ(ResolveClientConfig("", "", env.Root()).gateway, "ws://127.0.0.1:4444/ws");
}

}  // namespace
}  // namespace zu::config
