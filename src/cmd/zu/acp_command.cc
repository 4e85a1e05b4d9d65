// The "acp" command: the IDE adapter on standard input and output, with sessions from the
// session API and the local session store. Nothing is fetched before the IDE asks for a
// session, so the IDE always gets its "initialize" answered, signed in or not.
#include <chrono>
#include <memory>
#include <string>

#include "base/path.h"
#include "client/acp/acp_adapter.h"
#include "client/acp/session_source.h"
#include "cmd/zu/commands.h"
#include "cmd/zu/gateway_errors.h"
#include "cmd/zu/runner_start.h"
#include "cmd/zu/sandbox_setting.h"
#include "cmd/zu/session_save.h"
#include "cmd/zu/sign_in_state.h"
#include "cmd/zu/tenant.h"
#include "config/transport.h"
#include "gateway/types.h"
#include "login/session_store.h"
#include "login/store.h"

namespace zu::cmd {
namespace {

constexpr std::string_view kSignInRevokedSentence = "登录状态已失效，请重新运行 zu login";
constexpr std::string_view kStoreMode = "acp";

base::Error AuthRequired(std::string_view sentence) {
  return base::Error::WrapAs(std::string(sentence), base::Error::From(client::kErrAcpAuthRequired));
}

base::Error SessionGone(std::string text) {
  return base::Error::WrapAs(std::move(text), base::Error::From(client::kErrAcpSessionGone));
}

gateway::Tokens TokensOf(const client::AcpSessionGrant& grant) {
  gateway::Tokens t;
  t.sessionId = grant.endpoint.sessionId;
  t.wsUrl = grant.endpoint.wsUrl;
  t.clientJwt = grant.endpoint.token;
  t.runnerJwt = grant.runnerToken;
  return t;
}

// Sessions from the signed-in user's session API, each kept in the local store so a later
// "acp" can load it.
class TenantAcpSessions final : public client::AcpSessionSource {
 public:
  TenantAcpSessions(bool insecure, config::ResolvedClientConfig cfg, SignInPlaces places)
      : insecure_(insecure), cfg_(std::move(cfg)), places_(std::move(places)) {}

  base::Status Authenticate() override {
    auto state = CurrentSignIn(std::chrono::system_clock::now());
    if (!state) return base::Fail(base::Error::WrapAs(state.error().Text(), AuthRequired(NotSignedInText({}))));
    if (!state->auth) return base::Fail(AuthRequired(NotSignedInText(*state)));
    return {};
  }

  base::Result<client::AcpSessionGrant> Create(const std::string& workspace) override {
    auto tokens = TenantTokens(insecure_, cfg_, places_.authUrl);
    if (!tokens) {
      const base::Error& err = tokens.error();
      if (err.Is(kErrNotLoggedIn)) {
        auto state = CurrentSignIn(std::chrono::system_clock::now());
        return base::Fail(AuthRequired(NotSignedInText(state ? *state : SignInState{})));
      }
      // The credential is there but the gateway no longer takes it: signing in again helps.
      if (const auto* apiErr = err.As<gateway::Error>(); apiErr != nullptr && apiErr->status == 401) {
        return base::Fail(AuthRequired(kSignInRevokedSentence));
      }
      return base::Fail(MapTenantError(err, cfg_.gateway));
    }
    login::SessionRecord record;
    record.sessionId = tokens->sessionId;
    record.wsUrl = tokens->wsUrl;
    record.gatewayUrl = cfg_.gateway;
    record.clientToken = tokens->clientJwt;
    record.runnerToken = tokens->runnerJwt;
    record.expiresAt = tokens->expiresAt;
    record.mode = kStoreMode;
    record.workspace = workspace;
    record.createdAt = std::chrono::system_clock::now();
    // Without the record the session still works; only a later load cannot find it.
    SaveSessionOrWarn(record);

    client::AcpSessionGrant grant;
    grant.endpoint = tokens->ClientEndpoint();
    grant.runnerToken = tokens->runnerJwt;
    return grant;
  }

  base::Result<client::AcpSessionGrant> Find(const std::string& sessionId) override {
    auto record = login::LoadSession(sessionId);
    if (!record) {
      if (record.error().Is(login::kErrNoStoredSession)) {
        return base::Fail(SessionGone("Session " + sessionId + " was not started on this machine"));
      }
      return base::Fail(record.error());
    }
    if (record->mode != kStoreMode) {
      return base::Fail(SessionGone("Session " + sessionId + " is not an IDE session; use zu attach"));
    }
    if (record->Expired(std::chrono::system_clock::now())) {
      (void)login::RemoveSession(sessionId);
      return base::Fail(SessionGone("The tokens of session " + sessionId + " have expired; start a new session"));
    }
    if (auto st = config::ValidateWsUrl(record->gatewayUrl, record->wsUrl); !st) return base::Fail(st.error());
    client::AcpSessionGrant grant;
    grant.endpoint = {record->wsUrl, record->sessionId, record->clientToken};
    grant.runnerToken = record->runnerToken;
    grant.workspace = record->workspace;
    grant.lastSeq = record->lastSeq;
    return grant;
  }

  void Progress(const std::string& sessionId, int64_t lastSeq) override {
    auto record = login::LoadSession(sessionId);
    if (!record || record->lastSeq == lastSeq) return;
    record->lastSeq = lastSeq;
    SaveSessionOrWarn(*record);
  }

  void Forget(const std::string& sessionId) override { (void)login::RemoveSession(sessionId); }

  void Release(const client::AcpSessionGrant& grant, bool keep) override {
    if (keep) return;
    StopTenantSession(TokensOf(grant));
    (void)login::RemoveSession(grant.endpoint.sessionId);
  }

 private:
  std::string NotSignedInText(const SignInState& state) const { return NotSignedIn(state, places_).Text(); }

  const bool insecure_;
  const config::ResolvedClientConfig cfg_;
  const SignInPlaces places_;
};

}  // namespace

base::Status HandleAcp(const Invocation& inv) {
  client::AcpOptions opts;
  opts.sessions =
      std::make_shared<TenantAcpSessions>(config::AllowInsecure(inv.line.insecure), inv.config, PlacesOf(inv));
  // --workspace fixes every session's workspace; otherwise each session works in the
  // folder the IDE names.
  opts.workspaceRoot = inv.line.workspace.empty() ? "" : base::AbsPath(inv.line.workspace);
  opts.enableRunner = !inv.line.noRunner;
  auto sandbox = ResolveSandboxSettings(inv.line.sandbox, inv.config.configPath);
  if (!sandbox) return base::Fail(sandbox.error());
  opts.startRunner = [sandbox = std::move(*sandbox)](const client::AcpRunnerSpec& spec) {
    return StartAcpRunner(spec, sandbox);
  };
  return client::NewAcpAdapter(std::move(opts))->Run();
}

}  // namespace zu::cmd
