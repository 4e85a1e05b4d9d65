#include "alerts/messages.h"

#include <gtest/gtest.h>

namespace zu::alerts {
namespace {

using base::Json;

TEST(MessageTest, Table) {
  struct Case {
    const char* code;
    Json params;
    std::string want;
  };
  const Case cases[] = {
      {"AUTH_REQUIRED", Json::object(), "登录已失效，请重新运行 zu login。"},
      {"ACCOUNT_SUSPENDED", Json::object(), "该账户已被管理员停用，请联系服务管理员。"},
      {"CONCURRENCY_LIMIT", Json::object(), "该账户的并发会话已满，请稍后重试。"},
      {"ACCOUNT_LEASE_EXPIRED", Json::object(), "该账户的租期已到期，请联系服务方续费。"},
      {"ACCOUNT_STATE_UNKNOWN", Json::object(), "暂时无法确认账户状态，将继续尝试连接。"},
      {"ACCOUNT_NOT_PROVISIONED", Json::object(), "你的账号尚未分配 Claude 账户，请联系管理员。"},
      {"ACCOUNT_REAUTH_REQUIRED", Json::object(), "该账户需要管理员重新授权，请联系服务管理员。"},
      {"ACCOUNT_PAYMENT_REQUIRED", Json::object(),
       std::string("该 Claude 订阅需要续费，请到 ") + ZU_BILLING_URL + " 处理后重试。"},
      // The reset time is inserted exactly as received.
      {"ACCOUNT_QUOTA_LIMITED", Json{{"resets_at", "2025-01-01 08:00"}},
       "当前账户额度已用尽，预计 2025-01-01 08:00 自动恢复，稍后再运行 zu。"},
      {"ACCOUNT_QUOTA_LIMITED", Json{{"resets_at", 1735689600}}, "当前账户额度已用尽，稍后再运行 zu。"},
      {"ACCOUNT_QUOTA_LIMITED", Json{{"resets_at", ""}}, "当前账户额度已用尽，稍后再运行 zu。"},
      {"ACCOUNT_QUOTA_LIMITED", Json{{"resets_at", nullptr}}, "当前账户额度已用尽，稍后再运行 zu。"},
      {"ACCOUNT_QUOTA_LIMITED", Json::object(), "当前账户额度已用尽，稍后再运行 zu。"},
      {"ACCOUNT_QUOTA_LIMITED", Json(), "当前账户额度已用尽，稍后再运行 zu。"},
      // Only the quota entry reads a parameter.
      {"ACCOUNT_SUSPENDED", Json{{"resets_at", "tomorrow"}}, "该账户已被管理员停用，请联系服务管理员。"},
      {"account_suspended", Json::object(), ""},
      {"AUTH_UNAVAILABLE", Json::object(), ""},
      {"", Json::object(), ""},
      {"ACCOUNT_SUSPENDED ", Json::object(), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.code) + " " + c.params.dump());
    EXPECT_EQ(Message(c.code, c.params), c.want);
  }
}

}  // namespace
}  // namespace zu::alerts
