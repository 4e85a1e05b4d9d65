#include "login/session_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "../support/env_sandbox.h"
#include "base/fs.h"

namespace zu::login {
namespace {

namespace fs = std::filesystem;
using zu::testing::EnvSandbox;

int Mode(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return static_cast<int>(st.st_mode & 0777);
}

SessionRecord Sample(std::string id, int createdSecond) {
  SessionRecord r;
  r.sessionId = std::move(id);
  r.wsUrl = "wss://gw.example/ws/sessions/" + r.sessionId;
  r.gatewayUrl = "wss://gw.example/ws";
  r.clientToken = "client-secret";
  r.runnerToken = "runner-secret";
  r.expiresAt = base::SysTime(std::chrono::seconds(1'900'000'000));
  r.mode = "terminal";
  r.workspace = "/home/u/project";
  r.lastSeq = 41;
  r.createdAt = base::SysTime(std::chrono::seconds(1'800'000'000 + createdSecond));
  return r;
}

TEST(SessionStore, SavedRecordReadsBackWhole) {
  EnvSandbox env;
  env.Set("ZU_HOME", env.Root() + "/zu");
  const SessionRecord saved = Sample("s-1", 0);
  ASSERT_TRUE(SaveSession(saved));

  auto loaded = LoadSession("s-1");
  ASSERT_TRUE(loaded.has_value()) << loaded.error().Text();
  EXPECT_EQ(loaded->sessionId, saved.sessionId);
  EXPECT_EQ(loaded->wsUrl, saved.wsUrl);
  EXPECT_EQ(loaded->gatewayUrl, saved.gatewayUrl);
  EXPECT_EQ(loaded->clientToken, saved.clientToken);
  EXPECT_EQ(loaded->runnerToken, saved.runnerToken);
  EXPECT_EQ(loaded->expiresAt, saved.expiresAt);
  EXPECT_EQ(loaded->mode, saved.mode);
  EXPECT_EQ(loaded->workspace, saved.workspace);
  EXPECT_EQ(loaded->lastSeq, 41);
  EXPECT_EQ(loaded->createdAt, saved.createdAt);

  // Secrets: the folder and the file are the owner's alone.
  const std::string dir = env.Root() + "/zu/sessions";
  EXPECT_EQ(Mode(dir), 0700);
  EXPECT_EQ(Mode(dir + "/s-1.json"), 0600);
}

TEST(SessionStore, MissingRecordAndRemovalAreDistinguishable) {
  EnvSandbox env;
  env.Set("ZU_HOME", env.Root() + "/zu");
  auto none = LoadSession("nope");
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().Is(kErrNoStoredSession));

  ASSERT_TRUE(SaveSession(Sample("s-1", 0)));
  ASSERT_TRUE(RemoveSession("s-1"));
  EXPECT_FALSE(fs::exists(env.Root() + "/zu/sessions/s-1.json"));
  EXPECT_TRUE(LoadSession("s-1").error().Is(kErrNoStoredSession));
  EXPECT_TRUE(RemoveSession("s-1")) << "removing what is already gone is not an error";
}

TEST(SessionStore, ListIsOldestFirstAndSkipsDamagedRecords) {
  EnvSandbox env;
  env.Set("ZU_HOME", env.Root() + "/zu");
  auto empty = ListStoredSessions();
  ASSERT_TRUE(empty.has_value()) << "no folder yet means no sessions";
  EXPECT_TRUE(empty->empty());

  ASSERT_TRUE(SaveSession(Sample("late", 20)));
  ASSERT_TRUE(SaveSession(Sample("early", 10)));
  std::ofstream(env.Root() + "/zu/sessions/broken.json") << "{not json";
  std::ofstream(env.Root() + "/zu/sessions/notes.txt") << "ignored";

  auto listed = ListStoredSessions();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].sessionId, "early");
  EXPECT_EQ((*listed)[1].sessionId, "late");
}

TEST(SessionStore, AnyIdentifierStaysOneComponentOfTheFolder) {
  const struct {
    const char* id;
    const char* file;
  } cases[] = {
      {"abc-DEF_123", "abc-DEF_123.json"},
      {"../../etc/passwd", "%2E.%2F..%2Fetc%2Fpasswd.json"},
      {"..", "%2E..json"},
      {"a/b\\c", "a%2Fb%5Cc.json"},
      {"v1.2", "v1.2.json"},
  };
  for (const auto& c : cases) EXPECT_EQ(SessionFileName(c.id), c.file) << c.id;
  EXPECT_EQ(SessionFileName(std::string_view("x\0y", 3)), "x%00y.json");

  EnvSandbox env;
  env.Set("ZU_HOME", env.Root() + "/zu");
  ASSERT_TRUE(SaveSession(Sample("../escape", 0)));
  EXPECT_FALSE(fs::exists(env.Root() + "/zu/escape.json"));
  auto back = LoadSession("../escape");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->sessionId, "../escape");
}

TEST(SessionStore, ExpiryIsKnownOnlyWhenGiven) {
  SessionRecord r = Sample("s", 0);
  EXPECT_FALSE(r.Expired(r.expiresAt - std::chrono::seconds(1)));
  EXPECT_TRUE(r.Expired(r.expiresAt));
  r.expiresAt = base::ZeroTime();
  EXPECT_FALSE(r.Expired(base::SysTime(std::chrono::seconds(2'000'000'000))));
}

}  // namespace
}  // namespace zu::login
