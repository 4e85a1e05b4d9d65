// What the user reads of the gateway's refusals and failures.
#include "cmd/zu/gateway_errors.h"

#include <gtest/gtest.h>

#include "cmd/zu/coded_error.h"

namespace zu::cmd {
namespace {

TEST(RefusalDetail, TheMessageThenTheCodeThenTheText) {
  struct Case {
    int status;
    std::string body;
    std::string detail;
  };
  const Case cases[] = {
      {404, R"({"code": "NOT_FOUND", "message": "no such session"})", "no such session"},
      {404, R"({"code": "NOT_FOUND", "message": ""})", "NOT_FOUND"},
      {500, R"({"error": "boom"})", "500 Internal Server Error"},  // JSON without either: never dumped
      {500, R"(["x"])", "[\"x\"]"},                                // not an object: its text, as a body
      {200, "done", "done"},
      {502, "", "502 Bad Gateway"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RefusalDetail(gateway::Refusal{c.status, c.body}), c.detail) << c.body;
  }
}

TEST(AccountRefusal, RevokedSignInAndAccountStatesExit3) {
  struct Case {
    int status;
    std::string body;
    std::string sentence;  // "" when the refusal is not about the account
  };
  const Case cases[] = {
      {401, "", "登录状态已失效，请重新运行 zu login"},
      {401, R"({"code": "ACCOUNT_SUSPENDED"})", "登录状态已失效，请重新运行 zu login"},
      {403, R"({"code": "ACCOUNT_SUSPENDED", "message": "x"})", "该账户已被管理员停用，请联系服务管理员。"},
      {429, R"({"code": "ACCOUNT_QUOTA_LIMITED", "params": {"resets_at": "08:00"}})",
       "当前账户额度已用尽，预计 08:00 自动恢复，稍后再运行 zu。"},
      {403, R"({"code": "FORBIDDEN"})", ""},
      {500, "ACCOUNT_SUSPENDED", ""},
  };
  for (const auto& c : cases) {
    auto err = AccountRefusal(gateway::Refusal{c.status, c.body});
    if (c.sentence.empty()) {
      EXPECT_FALSE(err) << c.body;
      continue;
    }
    ASSERT_TRUE(err) << c.body;
    EXPECT_EQ(err->Text(), c.sentence);
    EXPECT_EQ(ExitCodeFor(*err), kExitAccount);
  }
}

TEST(MapTenantError, WordsEachKindOfFailure) {
  const std::string gw = "wss://gw.example/ws";
  auto refusal = [](std::string code, std::string message) {
    return gateway::Error{403, std::move(code), std::move(message), base::Json::object()}.AsError();
  };
  struct Case {
    base::Error err;
    std::string text;
    int exitCode;
  };
  const base::Error transport = base::Error::New("POST \"https://gw.example/auth/session\": connection refused");
  const Case cases[] = {
      {refusal("ACCOUNT_SUSPENDED", "x"), "该账户已被管理员停用，请联系服务管理员。", 3},
      {refusal("AUTH_REQUIRED", ""), "登录已失效，请重新运行 zu login。", 3},
      {refusal("AUTH_UNAVAILABLE", "auth is down"), "登录服务暂时不可用：auth is down", 1},
      {refusal("OVERLOADED", ""), "vost-server 拒绝了新会话：OVERLOADED", 1},
      {base::Error::Wrap("start: ",
                         base::Error::TypedWrap(gateway::Unanswered{},
                                                "vostapi: session request failed: " + transport.Text(), transport)),
       "无法连接 vost-server（wss://gw.example/ws）：POST \"https://gw.example/auth/session\": connection refused。"
       "用 zu status 查看它是否在线。",
       1},
      {base::Error::Typed(gateway::UnreadableAnswer{"incomplete session response"},
                          "vostapi: incomplete session response"),
       "vost-server（wss://gw.example/ws）的回答无法使用：incomplete session response。确认 --gateway 指向 "
       "vost-server。",
       1},
      {base::Error::New("something else"), "something else", 1},
  };
  for (const auto& c : cases) {
    const base::Error mapped = MapTenantError(c.err, gw);
    EXPECT_EQ(mapped.Text(), c.text);
    EXPECT_EQ(ExitCodeFor(mapped), c.exitCode) << c.text;
    EXPECT_EQ(mapped.Text().find("vostapi"), std::string::npos);
  }
}

}  // namespace
}  // namespace zu::cmd
