// The --json documents of "ls" and "status": keys, order, nulls, and no token.
#include "cmd/zu/json_output.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "base/timefmt.h"
#include "cmd/zu/coded_error.h"
#include "tests/support/env_sandbox.h"

namespace zu::cmd {
namespace {

std::vector<std::string> Keys(const base::OrderedJson& j) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  return keys;
}

std::vector<protocol::SessionSummary> TwoSessions() {
  return {{"s-1", "u-1", "acct", "tty", 2, true, false, "2026-01-02T03:04:05Z"},
          {"s-2", "u-1", "", "chat", 0, false, true, ""}};
}

TEST(SessionsJson, EveryFieldInOrder) {
  const std::string text = SessionsJson(TwoSessions());
  ASSERT_TRUE(text.ends_with("}\n"));
  auto doc = base::ParseOrderedJson(text);
  ASSERT_TRUE(doc) << text;
  EXPECT_EQ(Keys(*doc), std::vector<std::string>{"sessions"});
  ASSERT_EQ((*doc)["sessions"].size(), 2u);
  const auto& first = (*doc)["sessions"][0];
  EXPECT_EQ(Keys(first), (std::vector<std::string>{"session_id", "user_id", "account_id", "mode", "clients",
                                                   "runner_connected", "runtime_connected", "created_at"}));
  EXPECT_EQ(first["session_id"], "s-1");
  EXPECT_EQ(first["clients"], 2);
  EXPECT_EQ(first["runner_connected"], true);
  EXPECT_EQ(first["runtime_connected"], false);
  EXPECT_EQ((*doc)["sessions"][1]["account_id"], "");

  EXPECT_EQ(*base::ParseOrderedJson(SessionsJson({})), base::OrderedJson::parse(R"({"sessions": []})"));
}

TEST(StatusJson, StatesAndSources) {
  zu::testing::EnvSandbox env;
  env.Set("VOST_SERVER_CONFIG", "/srv/vost/server.json");
  login::AuthFile auth;
  auth.sessionToken = "secret-session-token";
  auth.user = {"user-1", "小明"};
  auth.expiresAt = *base::ParseRfc3339("2030-05-06T07:08:09+08:00");
  login::AuthFile noExpiry = auth;
  noExpiry.expiresAt = base::ZeroTime();
  const auto sessions = TwoSessions();
  const SandboxReport strict{.mode = runner::SandboxMode::kStrict,
                             .reason = "bwrap not found",
                             .summary = "不可用：bwrap not found，Bash 命令将被拒绝（strict）"};
  const SandboxReport invalid{.reason = "bad mode", .summary = "bad mode"};
  const BackupsReport backups{.dir = "/h/.zu/backups", .bytes = 1536};
  const BackupsReport noStateFolder{};

  config::ResolvedClientConfig user{.gateway = "wss://gw/ws", .configPath = "/h/.zu/config.json"};
  config::ResolvedClientConfig project = user;
  project.projectPath = "/w/.zu.json";
  config::ResolvedClientConfig discovered{
      .gateway = "ws://127.0.0.1:8080/ws", .configPath = "/h/.zu/config.json", .fromServerFile = true};

  struct Case {
    const char* name;
    StatusFacts facts;
    std::string expected;
  };
  const Case cases[] = {
      {"signed in and listed",
       {.config = user, .online = true, .auth = &auth, .sessions = &sessions, .backups = &backups},
       R"({"config": {"path": "/h/.zu/config.json", "source": "user_file"},
           "gateway": {"url": "wss://gw/ws", "online": true}, "signed_in": true,
           "user": {"id": "user-1", "nickname": "小明"}, "expires_at": "2030-05-05T23:08:09Z",
           "sessions": [0, 1], "sandbox": null, "backups": {"dir": "/h/.zu/backups", "bytes": 1536}})"},
      {"offline, project file",
       {.config = project, .online = false, .auth = &noExpiry, .sandbox = &strict},
       R"({"config": {"path": "/w/.zu.json", "source": "project_file"},
           "gateway": {"url": "wss://gw/ws", "online": false}, "signed_in": true,
           "user": {"id": "user-1", "nickname": "小明"}, "expires_at": null, "sessions": null,
           "sandbox": {"mode": "strict", "confined": false, "reason": "bwrap not found",
                       "summary": "不可用：bwrap not found，Bash 命令将被拒绝（strict）", "hidden": 0,
                       "withheld_env": []}, "backups": null})"},
      {"not signed in, discovered",
       {.config = discovered, .online = true, .sandbox = &invalid, .backups = &noStateFolder},
       R"({"config": {"path": "/srv/vost/server.json", "source": "server_file"},
           "gateway": {"url": "ws://127.0.0.1:8080/ws", "online": true}, "signed_in": false,
           "user": null, "expires_at": null, "sessions": null,
           "sandbox": {"mode": null, "confined": false, "reason": "bad mode", "summary": "bad mode", "hidden": 0,
                       "withheld_env": []},
           "backups": null})"},
  };
  for (const auto& c : cases) {
    const std::string text = StatusJson(c.facts);
    EXPECT_EQ(text.find("secret-session-token"), std::string::npos) << c.name;
    auto doc = base::ParseOrderedJson(text);
    ASSERT_TRUE(doc) << c.name;
    base::OrderedJson expected = base::OrderedJson::parse(c.expected);
    if (expected["sessions"].is_array())
      expected["sessions"] = (*base::ParseOrderedJson(SessionsJson(sessions)))["sessions"];
    EXPECT_EQ(*doc, expected) << c.name << "\n" << text;
    EXPECT_EQ(Keys(*doc), Keys(expected)) << c.name;
  }
}

TEST(JsonFields, SelectedInTheDocumentedOrder) {
  auto fields = SelectFields(" mode, session_id,,mode", SessionFields(), "ls");
  ASSERT_TRUE(fields);
  EXPECT_EQ(*fields, (std::vector<std::string>{"session_id", "mode"}));
  auto doc = base::ParseOrderedJson(SessionsJson(TwoSessions(), *fields));
  ASSERT_TRUE(doc);
  EXPECT_EQ(*doc, base::OrderedJson::parse(R"({"sessions": [{"session_id": "s-1", "mode": "tty"},
                                                            {"session_id": "s-2", "mode": "chat"}]})"));
  EXPECT_EQ(Keys((*doc)["sessions"][0]), (std::vector<std::string>{"session_id", "mode"}));

  auto all = SelectFields("", StatusFields(), "status");
  ASSERT_TRUE(all);
  EXPECT_TRUE(all->empty()) << "no fields: every field";

  config::ResolvedClientConfig cfg{.gateway = "wss://gw/ws", .configPath = "/c.json"};
  auto status = base::ParseOrderedJson(StatusJson({.config = cfg, .online = true}, {"signed_in", "gateway"}));
  ASSERT_TRUE(status);
  EXPECT_EQ(Keys(*status), (std::vector<std::string>{"gateway", "signed_in"}));
}

TEST(JsonFields, UnknownFieldIsAUsageErrorListingTheFields) {
  struct Case {
    std::string fields;
    std::string_view word;
    bool forStatus;
    std::string text;
  };
  const Case cases[] = {
      {"session_id,mdoe", "ls", false,
       "unknown JSON field \"mdoe\" for \"ls\"; did you mean \"mode\"?\nFields: session_id, user_id, account_id, mode, "
       "clients, runner_connected, runtime_connected, created_at"},
      {"token", "status", true,
       "unknown JSON field \"token\" for \"status\"\nFields: config, gateway, signed_in, user, expires_at, sessions, "
       "sandbox, backups"},
  };
  for (const auto& c : cases) {
    auto fields = SelectFields(c.fields, c.forStatus ? StatusFields() : SessionFields(), c.word);
    ASSERT_FALSE(fields) << c.fields;
    EXPECT_EQ(fields.error().Text(), c.text);
    EXPECT_EQ(ExitCodeFor(fields.error()), kExitUsage);
  }
}

}  // namespace
}  // namespace zu::cmd
