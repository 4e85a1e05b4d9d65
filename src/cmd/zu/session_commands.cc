// The session management commands: status, ls / sessions, kill / stop.
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "base/strings.h"
#include "base/timefmt.h"
#include "cmd/zu/account_messages.h"
#include "cmd/zu/backups_report.h"
#include "cmd/zu/coded_error.h"
#include "cmd/zu/commands.h"
#include "cmd/zu/gateway_errors.h"
#include "cmd/zu/json_output.h"
#include "cmd/zu/login_dialogue.h"
#include "cmd/zu/output.h"
#include "cmd/zu/prompt.h"
#include "cmd/zu/sandbox_setting.h"
#include "cmd/zu/session_list.h"
#include "cmd/zu/sign_in_state.h"
#include "config/transport.h"
#include "gateway/client.h"
#include "login/session_store.h"
#include "login/store.h"
#include "protocol/payloads.h"
#include "ptyx/terminal.h"

namespace zu::cmd {
namespace {

// The gateway's API, once the configured gateway passed the transport checks.
base::Result<gateway::Client> GatewayApi(const Invocation& inv) {
  const std::string& gatewayUrl = inv.config.gateway;
  if (base::TrimSpace(gatewayUrl).empty()) return base::Fail(NoGatewaySentence(ResolveAuthUrl(inv.line)));
  if (auto st = config::CheckTransport(gatewayUrl, config::AllowInsecure(inv.line.insecure)); !st) {
    return base::Fail(st.error());
  }
  return gateway::NewForWsUrl(gatewayUrl);
}

base::Error ListFailure(const base::Error& err) {
  if (const auto* refusal = err.As<gateway::Refusal>()) {
    if (auto account = AccountRefusal(*refusal)) return *account;
    if (!refusal->body.empty()) {
      return base::Error::New(fmt::format("查询会话失败（{}）：{}", refusal->StatusLine(), RefusalDetail(*refusal)));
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

base::Error StopFailure(const base::Error& err, const std::string& id) {
  const auto* refusal = err.As<gateway::Refusal>();
  if (refusal == nullptr) return err;
  if (auto account = AccountRefusal(*refusal)) return *account;
  // The gateway no longer has it: nothing is left to return to.
  if (refusal->status == 404 && !id.empty()) (void)login::RemoveSession(id);
  return base::Error::New(fmt::format("停止失败：{}", RefusalDetail(*refusal)));
}

// "zu kill" on a terminal: the sessions it would stop, the question, and then each of those
// sessions, so that one started while the user read the list is not stopped with them.
base::Status StopListedSessions(const gateway::Client& api, const base::Context& ctx, const std::string& token) {
  auto sessions = api.ListSessions(ctx, token);
  if (!sessions) return base::Fail(ListFailure(sessions.error()));
  if (sessions->empty()) {
    Print(stdout, "没有正在运行的会话，无需停止。\n");
    return {};
  }
  std::string question = fmt::format("将停止你的全部 {} 个会话：\n", sessions->size());
  for (const auto& session : *sessions) question += SessionLine(session);
  Print(stdout, question + "确认停止？[y/N] ");
  auto answer = ReadAnswer(STDIN_FILENO);
  if (!answer || !IsYes(*answer)) return base::Fail("已取消：没有停止任何会话。");
  std::optional<base::Error> failed;
  for (const auto& session : *sessions) {
    if (auto st = api.StopSession(ctx, session.sessionId, token); !st) {
      if (!failed) failed = StopFailure(st.error(), session.sessionId);
      continue;
    }
    (void)login::RemoveSession(session.sessionId);
    Print(stdout, fmt::format("已停止会话 {}。\n", session.sessionId));
  }
  if (failed) return base::Fail(*failed);
  return {};
}

std::string SessionLines(const std::vector<protocol::SessionSummary>& sessions) {
  if (sessions.empty()) return "  sessions: none active\n";
  std::string out = fmt::format("Active Sessions ({}):\n", sessions.size());
  for (const auto& s : sessions) out += SessionLine(s);
  return out;
}

// The three header lines of "status" and the user line.
std::string StatusLines(const config::ResolvedClientConfig& cfg, bool online, const SignInState& state) {
  const std::optional<login::AuthFile>& auth = state.auth;
  std::string configLine = cfg.fromServerFile         ? "~/.vost-daze/server.json (auto-discovered)"
                           : !cfg.projectPath.empty() ? cfg.projectPath
                                                      : cfg.configPath;
  std::string out = "zu Status\n";
  out += fmt::format("  config:  {}\n", configLine);
  out += fmt::format("  gateway: {} [{}]\n", cfg.gateway, online ? "ONLINE" : "OFFLINE");
  if (auth) {
    const std::string who = auth->user.nickname.empty() ? auth->user.id : auth->user.nickname;
    out += fmt::format("  user:    {}（登录有效期至 {}）\n", who, base::FormatLocal(auth->expiresAt, "%Y-%m-%d %H:%M"));
  } else if (state.expiredAt) {
    out += fmt::format("  user:    登录已于 {} 过期（运行 zu login）\n",
                       base::FormatLocal(*state.expiredAt, "%Y-%m-%d %H:%M"));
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
  // A field list that names no field is refused before anything is asked.
  auto fields = SelectFields(inv.line.jsonFields, list ? SessionFields() : StatusFields(), inv.line.command);
  if (!fields) return base::Fail(fields.error());
  auto api = GatewayApi(inv);
  if (!api) return base::Fail(api.error());
  const config::ResolvedClientConfig& cfg = inv.config;
  // "status" reports a missing credential directory like a missing credential.
  auto signedIn = CurrentSignIn(std::chrono::system_clock::now());
  const SignInState state = signedIn ? *signedIn : SignInState{};
  const std::optional<login::AuthFile>& auth = state.auth;
  const base::Context ctx = base::Context::Background();

  bool online = false;
  SandboxReport sandbox;
  BackupsReport backups;
  if (!list) {
    auto health = api->CheckHealth(ctx);
    online = health && health->Online();
    sandbox = ReportSandbox(inv.line.sandbox, cfg.configPath);
    backups = ReportBackups();
    // The JSON form is one document, written once everything in it is known.
    if (!inv.line.json) {
      Print(stdout, StatusLines(cfg, online, state) + SandboxStatusLine(sandbox) + BackupsStatusLine(backups) +
                        HiddenStatusLine(sandbox));
    }
    if (!online || !auth) {
      if (inv.line.json) {
        Print(stdout, StatusJson({.config = cfg,
                                  .online = online,
                                  .auth = auth ? &*auth : nullptr,
                                  .sandbox = &sandbox,
                                  .backups = &backups},
                                 *fields));
      }
      return {};
    }
  } else if (!auth) {
    return base::Fail(NotSignedIn(state, PlacesOf(inv)));
  }

  auto sessions = api->ListSessions(ctx, auth->sessionToken);
  if (!sessions) return base::Fail(ListFailure(sessions.error()));
  if (inv.line.json) {
    Print(stdout, list ? SessionsJson(*sessions, *fields)
                       : StatusJson({.config = cfg,
                                     .online = online,
                                     .auth = &*auth,
                                     .sessions = &*sessions,
                                     .sandbox = &sandbox,
                                     .backups = &backups},
                                    *fields));
    return {};
  }
  Print(stdout, SessionLines(*sessions));
  return {};
}

base::Status HandleKill(const Invocation& inv) {
  const std::string id(base::TrimSpace(inv.line.args));
  const bool confirm = id.empty() && !inv.line.all;
  // Stopping everything is never the accident of a missing argument.
  if (!id.empty() && inv.line.all) {
    return base::Fail(NewCodedError(
        kExitUsage, "--all 会停止你的全部会话，不能与 session id 同时给出：zu kill <session-id> 或 zu kill --all"));
  }
  if (confirm && !ptyx::IsTerminal(STDIN_FILENO)) {
    return base::Fail(NewCodedError(
        kExitUsage, "非交互终端无法确认停止全部会话；指定 session id，或加 --all 停止你的全部会话：zu kill --all"));
  }
  auto api = GatewayApi(inv);
  if (!api) return base::Fail(api.error());
  auto state = CurrentSignIn(std::chrono::system_clock::now());
  if (!state) return base::Fail(state.error());
  if (!state->auth) return base::Fail(NotSignedIn(*state, PlacesOf(inv)));

  if (id.find_first_of("/?# ") != std::string::npos) return base::Fail("无效的 session id");
  const base::Context ctx = base::Context::Background();
  const std::string& token = state->auth->sessionToken;
  if (confirm) return StopListedSessions(*api, ctx, token);
  base::Status stopped = id.empty() ? api->StopAllSessions(ctx, token) : api->StopSession(ctx, id, token);
  if (!stopped) return base::Fail(StopFailure(stopped.error(), id));
  ForgetStopped(id, inv.config.gateway);
  Print(stdout, id.empty() ? std::string("已停止你的全部会话。\n") : fmt::format("已停止会话 {}。\n", id));
  return {};
}

}  // namespace zu::cmd
