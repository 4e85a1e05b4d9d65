#include "alerts/messages.h"

#include <array>
#include <utility>

namespace zu::alerts {
namespace {

// The subscription's billing page belongs to the hosted service; the build names it.
#ifndef ZU_BILLING_URL
#error "ZU_BILLING_URL must be defined by the build"
#endif

constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kFixed{{
    {"AUTH_REQUIRED", "登录已失效，请重新运行 zu login。"},
    {"ACCOUNT_SUSPENDED", "该账户已被管理员停用，请联系服务管理员。"},
    {"CONCURRENCY_LIMIT", "该账户的并发会话已满，请稍后重试。"},
    {"ACCOUNT_LEASE_EXPIRED", "该账户的租期已到期，请联系服务方续费。"},
    {"ACCOUNT_STATE_UNKNOWN", "暂时无法确认账户状态，将继续尝试连接。"},
    {"ACCOUNT_NOT_PROVISIONED", "你的账号尚未分配 Claude 账户，请联系管理员。"},
    {"ACCOUNT_REAUTH_REQUIRED", "该账户需要管理员重新授权，请联系服务管理员。"},
}};

// The reset time is shown exactly as the gateway sent it, and only when it is a non-empty text.
std::string ResetsAt(const base::Json& params) {
  if (!params.is_object()) return "";
  const auto it = params.find("resets_at");
  if (it == params.end() || !it->is_string()) return "";
  return it->get<std::string>();
}

}  // namespace

std::string Message(std::string_view code, const base::Json& params) {
  for (const auto& [known, sentence] : kFixed) {
    if (code == known) return std::string(sentence);
  }
  if (code == "ACCOUNT_QUOTA_LIMITED") {
    const std::string when = ResetsAt(params);
    if (when.empty()) return "当前账户额度已用尽，稍后再运行 zu。";
    return "当前账户额度已用尽，预计 " + when + " 自动恢复，稍后再运行 zu。";
  }
  if (code == "ACCOUNT_PAYMENT_REQUIRED") {
    return std::string("该 Claude 订阅需要续费，请到 ") + ZU_BILLING_URL + " 处理后重试。";
  }
  return "";
}

}  // namespace zu::alerts
