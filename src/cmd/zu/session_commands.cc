// The session management commands: status, ls / sessions, kill / stop.
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "base/strings.h"
#include "base/timefmt.h"
#include "cmd/zu/commands.h"
#include "cmd/zu/json_output.h"
#include "cmd/zu/output.h"
#include "cmd/zu/sandbox_setting.h"
#include "cmd/zu/session_list.h"
#include "config/transport.h"
#include "gateway/client.h"
#include "login/session_store.h"
#include "login/store.h"
#include "protocol/payloads.h"

namespace zu::cmd {
namespace {

// The gateway's API, once the configured gateway passed the transport checks.
base::Result<gateway::Client> GatewayApi(const Invocation& inv) {
  const std::string& gatewayUrl = inv.config.gateway;
  if (base::TrimSpace(gatewayUrl).empty()) {
    return base::Fail("未配置 vost-server 地址：zu login --auth-url <auth-url> --gateway wss://<host>/ws");
  }
  if (auto st = config::CheckTransport(gatewayUrl, config::AllowInsecure(inv.line.insecure)); !st) {
    return base::Fail(st.error());
  }
  return gateway::NewForWsUrl(gatewayUrl);
}

base::Error ListFailure(const base::Error& err) {
  if (const auto* refusal = err.As<gateway::Refusal>()) {
    if (refusal->status == 401) return base::Error::New("登录状态已失效，请重新运行 zu login");
    if (!refusal->body.empty()) {
      return base::Error::New(fmt::format("查询会话失败（{}）：{}", refusal->StatusLine(), refusal->body));
    }
    return base::Error::New(fmt::format("查询会话失败：{}", refusal->StatusLine()));
  }
  if (err.As<gateway::UnreadableAnswer>() != nullptr) return base::Error::Wrap("解析会话列表失败：", err);
  return err;
}

// The local records of what was just stopped: the one session, or all of this gateway's.
void ForgetStopped(const std::string& id, const std::string& gatewayUrl) {
  if (!id.empty()) {
    (void)login::RemoveSession(id);
    return;
  }
  auto records = login::ListStoredSessions();
  if (!records) return;
  for (const auto& r : *records) {
    if (r.gatewayUrl == gatewayUrl) (void)login::RemoveSession(r.sessionId);
  }
}

std::string SessionLines(const std::vector<protocol::SessionSummary>& sessions) {
  if (sessions.empty()) return "  sessions: none active\n";
  std::string out = fmt::format("Active Sessions ({}):\n", sessions.size());
  for (const auto& s : sessions) out += SessionLine(s);
  return out;
}

// The three header lines of "status" and the user line.
std::string StatusLines(const config::ResolvedClientConfig& cfg, bool online,
                        const std::optional<login::AuthFile>& auth) {
  std::string configLine = cfg.fromServerFile         ? "~/.vost-daze/server.json (auto-discovered)"
                           : !cfg.projectPath.empty() ? cfg.projectPath
                                                      : cfg.configPath;
  std::string out = "zu Status\n";
  out += fmt::format("  config:  {}\n", configLine);
  out += fmt::format("  gateway: {} [{}]\n", cfg.gateway, online ? "ONLINE" : "OFFLINE");
  if (auth) {
    const std::string who = auth->user.nickname.empty() ? auth->user.id : auth->user.nickname;
    out += fmt::format("  user:    {}（登录有效期至 {}）\n", who, base::FormatLocal(auth->expiresAt, "%Y-%m-%d %H:%M"));
  } else {
    out += "  user:    未登录（运行 zu login）\n";
  }
  return out;
}

}  // namespace

std::string SessionLine(const protocol::SessionSummary& s) {
  return fmt::format("  - {:<24} account={} mode={:<6} clients={} runner={} runtime={}\n", s.sessionId, s.accountId,
                     s.mode, s.clients, s.runnerConnected, s.runtimeConnected);
}

base::Status HandleStatus(const Invocation& inv, bool list) {
  auto api = GatewayApi(inv);
  if (!api) return base::Fail(api.error());
  const config::ResolvedClientConfig& cfg = inv.config;
  // "status" reports a missing credential directory like a missing credential.
  auto signedIn = login::SignedInAuth(std::chrono::system_clock::now());
  const std::optional<login::AuthFile> auth = signedIn ? *signedIn : std::nullopt;
  const base::Context ctx = base::Context::Background();

  bool online = false;
  if (!list) {
    auto health = api->CheckHealth(ctx);
    online = health && health->Online();
    // The JSON form is one document, written once everything in it is known.
    if (!inv.line.json)
      Print(stdout, StatusLines(cfg, online, auth) + SandboxStatusLine(inv.line.sandbox, cfg.configPath));
    if (!online || !auth) {
      if (inv.line.json) Print(stdout, StatusJson({.config = cfg, .online = online, .auth = auth ? &*auth : nullptr}));
      return {};
    }
  } else if (!auth) {
    return base::Fail("尚未登录：zu login --auth-url <url> --gateway <ws-url>");
  }

  auto sessions = api->ListSessions(ctx, auth->sessionToken);
  if (!sessions) return base::Fail(ListFailure(sessions.error()));
  if (inv.line.json) {
    Print(stdout, list ? SessionsJson(*sessions)
                       : StatusJson({.config = cfg, .online = online, .auth = &*auth, .sessions = &*sessions}));
    return {};
  }
  Print(stdout, SessionLines(*sessions));
  return {};
}

base::Status HandleKill(const Invocation& inv) {
  auto api = GatewayApi(inv);
  if (!api) return base::Fail(api.error());
  auto auth = login::SignedInAuth(std::chrono::system_clock::now());
  if (!auth) return base::Fail(auth.error());
  if (!*auth) return base::Fail("尚未登录：先运行 zu login");

  const std::string id(base::TrimSpace(inv.line.args));
  if (id.find_first_of("/?# ") != std::string::npos) return base::Fail("无效的 session id");
  const base::Context ctx = base::Context::Background();
  const std::string& token = (*auth)->sessionToken;
  base::Status stopped = id.empty() ? api->StopAllSessions(ctx, token) : api->StopSession(ctx, id, token);
  if (!stopped) {
    const auto* refusal = stopped.error().As<gateway::Refusal>();
    if (refusal == nullptr) return stopped;
    // The gateway no longer has it: nothing is left to return to.
    if (refusal->status == 404 && !id.empty()) (void)login::RemoveSession(id);
    return base::Fail(fmt::format("停止失败：{}", refusal->body.empty() ? refusal->StatusLine() : refusal->body));
  }
  ForgetStopped(id, inv.config.gateway);
  Print(stdout, id.empty() ? std::string("已停止你的全部会话。\n") : fmt::format("已停止会话 {}。\n", id));
  return {};
}

}  // namespace zu::cmd
