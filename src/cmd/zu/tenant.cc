// One remote session: tokens from the session API, the local runner, one front-end, and
// the teardown that deletes or keeps the session by how the front-end ended.
#include <fmt/format.h>
#include <unistd.h>

#include <cstdio>

#include "base/strings.h"
#include "cmd/zu/account_messages.h"
#include "cmd/zu/commands.h"
#include "cmd/zu/gateway_errors.h"
#include "cmd/zu/login_dialogue.h"
#include "cmd/zu/output.h"
#include "cmd/zu/runner_start.h"
#include "cmd/zu/session_run.h"
#include "cmd/zu/session_save.h"
#include "cmd/zu/sign_in_state.h"
#include "cmd/zu/tenant.h"
#include "cmd/zu/workspace_check.h"
#include "config/resolve.h"
#include "config/transport.h"
#include "gateway/client.h"
#include "login/session_store.h"
#include "login/store.h"
#include "protocol/gateway_api.h"
#include "ptyx/terminal.h"
#include "runner/core/runner.h"
#include "ws/conn.h"

namespace zu::cmd {

const base::Sentinel kErrNotLoggedIn{"尚未登录"};

namespace {

constexpr auto kSessionDeadline = std::chrono::seconds(15);

}  // namespace

base::Result<gateway::Tokens> TenantTokens(bool insecure, const config::ResolvedClientConfig& cfg,
                                           std::string_view authUrl) {
  auto auth = login::SignedInAuth(std::chrono::system_clock::now());
  if (!auth) return base::Fail(auth.error());
  if (!*auth) return base::Fail(base::Error::From(kErrNotLoggedIn));
  if (base::TrimSpace(cfg.gateway).empty()) {
    return base::Fail(NoGatewaySentence(authUrl));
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
  auto tokens = TenantTokens(config::AllowInsecure(inv.line.insecure), inv.config, ResolveAuthUrl(inv.line));
  if (!tokens) {
    if (tokens.error().Is(kErrNotLoggedIn)) return {false, {}};
    return {true, base::Fail(MapTenantError(tokens.error(), inv.config.gateway))};
  }
  for (const auto& w : tokens->warnings) {
    Print(stderr, fmt::format("提示：{}\n", w.message.empty() ? w.code : w.message));
  }

  // Kept from the start, so a detach, a lost connection or a crash leaves a way back.
  login::SessionRecord record;
  record.sessionId = tokens->sessionId;
  record.wsUrl = tokens->wsUrl;
  record.gatewayUrl = inv.config.gateway;
  record.clientToken = tokens->clientJwt;
  record.runnerToken = tokens->runnerJwt;
  record.expiresAt = tokens->expiresAt;
  record.mode = std::string(chatWanted ? kRecordChat : kRecordTerminal);
  record.workspace = inv.workspace;
  record.createdAt = std::chrono::system_clock::now();
  SaveSessionOrWarn(record);
  return {true, RunRecordedSession(inv, std::move(record), false)};
}

base::Status HandleInteractive(const Invocation& inv, bool chatWanted) {
  if (auto st = CheckWorkspaceChoice(inv); !st) return st;
  TenantAttempt first = TryTenantInteractive(inv, chatWanted);
  if (first.handled) return first.result;
  if (ptyx::IsTerminal(STDIN_FILENO)) {
    if (auto st = HandleDeviceLogin(inv.line); !st) return st;
    Invocation signedIn = inv;
    // The sign-in asked for the gateway and saved it: read it back.
    if (signedIn.config.gateway.empty()) {
      signedIn.config = config::ResolveClientConfig(inv.line.gateway, inv.line.config, inv.workspace);
    }
    TenantAttempt second = TryTenantInteractive(signedIn, chatWanted);
    if (second.handled) return second.result;
  }
  auto state = CurrentSignIn(std::chrono::system_clock::now());
  if (!state) return base::Fail(state.error());
  return base::Fail(NotSignedIn(*state, PlacesOf(inv)));
}

}  // namespace zu::cmd
