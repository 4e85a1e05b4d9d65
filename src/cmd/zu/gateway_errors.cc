#include "cmd/zu/gateway_errors.h"

#include <fmt/format.h>

#include "alerts/messages.h"
#include "base/json.h"
#include "cmd/zu/coded_error.h"

namespace zu::cmd {
namespace {

// The refusal's JSON body, when it has one.
struct RefusalBody {
  std::string code;
  std::string message;
  base::Json params = base::Json::object();
};

std::optional<RefusalBody> DecodeBody(std::string_view body) {
  auto j = base::ParseJson(body);
  if (!j || !j->is_object()) return std::nullopt;
  RefusalBody out;
  if (auto it = j->find("code"); it != j->end() && it->is_string()) out.code = it->get<std::string>();
  if (auto it = j->find("message"); it != j->end() && it->is_string()) out.message = it->get<std::string>();
  if (auto it = j->find("params"); it != j->end() && it->is_object()) out.params = *it;
  return out;
}

}  // namespace

base::Error MapTenantError(const base::Error& err, std::string_view gateway) {
  if (const auto* apiErr = err.As<gateway::Error>()) {
    const std::string sentence = alerts::Message(apiErr->code, apiErr->params);
    if (!sentence.empty()) return NewCodedError(kExitAccount, base::Error::WrapAs(sentence, err));
    const std::string& said = apiErr->message.empty() ? apiErr->code : apiErr->message;
    if (apiErr->code == "AUTH_UNAVAILABLE") return base::Error::WrapAs("登录服务暂时不可用：" + said, err);
    return base::Error::WrapAs(fmt::format("vost-server 拒绝了新会话：{}", said), err);
  }
  if (err.As<gateway::Unanswered>() != nullptr) {
    // The marked error wraps the transport's reason.
    base::Error marked = err;
    while (marked.Unwrap() && marked.Unwrap()->As<gateway::Unanswered>() != nullptr) marked = *marked.Unwrap();
    const std::string why = marked.Unwrap() ? marked.Unwrap()->Text() : marked.Text();
    return base::Error::WrapAs(
        fmt::format("无法连接 vost-server（{}）：{}。用 zu status 查看它是否在线。", gateway, why), err);
  }
  if (const auto* unusable = err.As<gateway::UnreadableAnswer>()) {
    return base::Error::WrapAs(fmt::format("vost-server（{}）的回答无法使用：{}。确认 --gateway 指向 vost-server。",
                                           gateway, unusable->detail),
                               err);
  }
  return err;
}

std::string RefusalDetail(const gateway::Refusal& refusal) {
  if (auto body = DecodeBody(refusal.body)) {
    if (!body->message.empty()) return body->message;
    if (!body->code.empty()) return body->code;
    return refusal.StatusLine();
  }
  return refusal.body.empty() ? refusal.StatusLine() : refusal.body;
}

std::optional<base::Error> AccountRefusal(const gateway::Refusal& refusal) {
  if (refusal.status == 401) return NewCodedError(kExitAccount, "登录状态已失效，请重新运行 zu login");
  if (auto body = DecodeBody(refusal.body)) {
    if (std::string sentence = alerts::Message(body->code, body->params); !sentence.empty()) {
      return NewCodedError(kExitAccount, sentence);
    }
  }
  return std::nullopt;
}

}  // namespace zu::cmd
