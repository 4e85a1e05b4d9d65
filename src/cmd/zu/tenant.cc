// One remote session: tokens from the session API, the local runner, one front-end, and
// the teardown that deletes or keeps the session by how the front-end ended.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

#include "alerts/messages.h"
#include "base/strings.h"
#include "client/acp/acp_adapter.h"
#include "client/chat/chat.h"
#include "client/tty/tty.h"
#include "cmd/zu/coded_error.h"
#include "cmd/zu/commands.h"
#include "cmd/zu/output.h"
#include "cmd/zu/runner_start.h"
#include "cmd/zu/tenant.h"
#include "config/transport.h"
#include "gateway/client.h"
#include "login/store.h"
#include "protocol/gateway_api.h"
#include "ptyx/color.h"
#include "ptyx/terminal.h"
#include "runner/core/runner.h"
#include "ws/conn.h"

namespace zu::cmd {

const base::Sentinel kErrNotLoggedIn{"尚未登录"};

namespace {

constexpr auto kSessionDeadline = std::chrono::seconds(15);

base::Status RunChat(const gateway::Tokens& tokens) {
  client::ChatOptions opts;
  opts.gatewayUrl = tokens.wsUrl;
  opts.sessionId = tokens.sessionId;
  opts.token = tokens.clientJwt;
  opts.input = STDIN_FILENO;
  opts.output = STDOUT_FILENO;
  opts.dimThinking = ptyx::ColorAllowed(STDOUT_FILENO);
  return client::NewChatClient(std::move(opts))->Run();
}

// Stops the runner on every way out of the session, after the teardown.
struct RunnerStop {
  std::unique_ptr<runner::LocalRunner> runner;
  ~RunnerStop() {
    if (runner) runner->Stop();
  }
};

}  // namespace

base::Result<gateway::Tokens> TenantTokens(bool insecure, const config::ResolvedClientConfig& cfg) {
  auto auth = login::SignedInAuth(std::chrono::system_clock::now());
  if (!auth) return base::Fail(auth.error());
  if (!*auth) return base::Fail(base::Error::From(kErrNotLoggedIn));
  if (base::TrimSpace(cfg.gateway).empty()) {
    return base::Fail("未配置 vost-server 地址：zu login --gateway wss://<host>/ws");
  }
  if (auto st = config::CheckTransport(cfg.gateway, insecure); !st) return base::Fail(st.error());
  auto api = gateway::NewForWsUrl(cfg.gateway);
  if (!api) return base::Fail(api.error());
  const base::Context ctx = base::Context::Background().WithTimeout(kSessionDeadline);
  auto tokens = api->Session(ctx, (*auth)->sessionToken);
  ctx.Cancel();
  if (!tokens) return base::Fail(tokens.error());
  if (auto st = config::ValidateWsUrl(cfg.gateway, tokens->wsUrl); !st) return base::Fail(st.error());
  return tokens;
}

base::Error MapTenantError(const base::Error& err) {
  if (const auto* apiErr = err.As<gateway::Error>()) {
    const std::string sentence = alerts::Message(apiErr->code, apiErr->params);
    if (!sentence.empty()) return NewCodedError(3, base::Error::WrapAs(sentence, err));
    if (apiErr->code == "AUTH_UNAVAILABLE") return base::Error::Wrap("登录服务暂时不可用：", err);
  }
  return err;
}

bool IsTtyDisabledError(const base::Error& err) {
  const auto* h = err.As<ws::HandshakeError>();
  return h != nullptr && protocol::gateway::IsTtyDisabledRefusal(h->statusCode, h->body);
}

void StopTenantSession(const gateway::Tokens& tokens) {
  // The session's own address, not the configured gateway's, with the client token.
  auto api = gateway::NewForWsUrl(tokens.wsUrl);
  if (!api || tokens.sessionId.empty()) return;
  (void)api->StopSession(base::Context::Background(), tokens.sessionId, tokens.clientJwt, gateway::kTeardownTimeout);
}

TenantAttempt TryTenantInteractive(const Invocation& inv, bool chatWanted) {
  auto auth = login::SignedInAuth(std::chrono::system_clock::now());
  if (!auth || !*auth) return {false, {}};
  auto tokens = TenantTokens(config::AllowInsecure(inv.line.insecure), inv.config);
  if (!tokens) {
    if (tokens.error().Is(kErrNotLoggedIn)) return {false, {}};
    return {true, base::Fail(MapTenantError(tokens.error()))};
  }
  for (const auto& w : tokens->warnings) {
    Print(stderr, fmt::format("提示：{}\n", w.message.empty() ? w.code : w.message));
  }

  RunnerStop stop;
  if (!inv.line.noRunner) {
    auto r = runner::New(SessionRunnerOptions(tokens->RunnerEndpoint(), inv.workspace, nullptr));
    if (!r) return {true, base::Fail(r.error())};
    stop.runner = std::move(*r);
    if (auto st = stop.runner->Start(); !st) {
      return {true, base::Fail(base::Error::WrapAs(
                        fmt::format("cannot connect to {} ({})", tokens->wsUrl, st.error().Text()), st.error()))};
    }
  }

  if (chatWanted) {
    base::Status st = RunChat(*tokens);
    StopTenantSession(*tokens);
    return {true, st};
  }

  client::TtyOptions to;
  to.gatewayUrl = tokens->wsUrl;
  to.sessionId = tokens->sessionId;
  to.token = tokens->clientJwt;
  to.input = STDIN_FILENO;
  to.output = STDOUT_FILENO;
  auto tty = client::NewTtyClient(std::move(to));
  base::Status st = tty->Run();
  if (!st && IsTtyDisabledError(st.error())) {
    Print(stderr, "提示：服务端已禁用交互式 TTY 模式，已切换为 chat 模式。\n");
    base::Status chat = RunChat(*tokens);
    StopTenantSession(*tokens);
    return {true, chat};
  }
  if (tty->Exited() || (!st && !tty->Detached())) StopTenantSession(*tokens);
  return {true, st};
}

base::Status HandleInteractive(const Invocation& inv, bool chatWanted) {
  TenantAttempt first = TryTenantInteractive(inv, chatWanted);
  if (first.handled) return first.result;
  if (ptyx::IsTerminal(STDIN_FILENO)) {
    if (auto st = HandleDeviceLogin(inv.line); !st) return st;
    TenantAttempt second = TryTenantInteractive(inv, chatWanted);
    if (second.handled) return second.result;
  }
  return base::Fail("尚未登录：运行 zu login --auth-url <授权服务地址> --gateway wss://<vost-server>/ws");
}

base::Status HandleAcp(const Invocation& inv) {
  auto tokens = TenantTokens(config::AllowInsecure(inv.line.insecure), inv.config);
  if (!tokens) {
    if (tokens.error().Is(kErrNotLoggedIn))
      return base::Fail("尚未登录：运行 zu login --auth-url <url> --gateway <ws-url>");
    return base::Fail(MapTenantError(tokens.error()));
  }
  struct Teardown {
    const gateway::Tokens& tokens;
    ~Teardown() { StopTenantSession(tokens); }
  } teardown{*tokens};

  client::AcpOptions opts;
  opts.endpoint = tokens->ClientEndpoint();
  opts.runnerToken = tokens->runnerJwt;
  opts.workspaceRoot = inv.workspace;
  opts.enableRunner = !inv.line.noRunner;
  opts.startRunner = StartAcpRunner;
  return client::NewAcpAdapter(std::move(opts))->Run();
}

}  // namespace zu::cmd
