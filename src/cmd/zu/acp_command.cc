// The "acp" command: the IDE adapter on standard input and output, with sessions from the
// session API and the local session store. Nothing is fetched before the IDE asks for a
// session, so the IDE always gets its "initialize" answered, signed in or not.
#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/path.h"
#include "client/acp/acp_adapter.h"
#include "client/acp/session_source.h"
#include "cmd/zu/commands.h"
#include "cmd/zu/gateway_errors.h"
#include "cmd/zu/output.h"
#include "cmd/zu/runner_start.h"
#include "cmd/zu/sandbox_setting.h"
#include "cmd/zu/session_save.h"
#include "cmd/zu/sign_in_state.h"
#include "cmd/zu/tenant.h"
#include "config/transport.h"
#include "gateway/client.h"
#include "gateway/types.h"
#include "login/session_history.h"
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

// Deletes a kept session on the gateway: with its client token, or once that has expired
// with the sign-in. A session the gateway no longer has is as good as deleted.
base::Status StopKeptSession(const login::SessionRecord& record) {
  auto api = gateway::NewForWsUrl(record.wsUrl);
  if (!api) return base::Fail(api.error());
  const base::Context ctx = base::Context::Background();
  base::Status st = api->StopSession(ctx, record.sessionId, record.clientToken, gateway::kTeardownTimeout);
  auto refusedAs = [&](std::initializer_list<int> statuses) {
    const auto* refusal = st ? nullptr : st.error().As<gateway::Refusal>();
    return refusal != nullptr && std::ranges::find(statuses, refusal->status) != statuses.end();
  };
  if (refusedAs({401, 403})) {
    auto auth = login::SignedInAuth(std::chrono::system_clock::now());
    if (auth && *auth) st = api->StopSession(ctx, record.sessionId, (*auth)->sessionToken, gateway::kTeardownTimeout);
  }
  if (st || refusedAs({404})) return {};
  return st;
}

gateway::Tokens TokensOf(const client::AcpSessionGrant& grant) {
  gateway::Tokens t;
  t.sessionId = grant.endpoint.sessionId;
  t.wsUrl = grant.endpoint.wsUrl;
  t.clientJwt = grant.endpoint.token;
  t.runnerJwt = grant.runnerToken;
  return t;
}

// Sessions from the signed-in user's session API, each kept on the gateway and in the local
// store (its record and history) until the IDE closes it or its tokens expire, so a later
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

  base::Result<std::vector<client::AcpSessionInfo>> List() override {
    auto records = login::ListStoredSessions();
    if (!records) return base::Fail(records.error());
    const auto now = std::chrono::system_clock::now();
    std::vector<std::pair<base::SysTime, client::AcpSessionInfo>> kept;
    for (const login::SessionRecord& r : *records) {
      if (r.mode != kStoreMode) continue;
      if (r.Expired(now)) {
        // Its tokens are no good any more: nothing could load it.
        (void)login::RemoveSession(r.sessionId);
        continue;
      }
      const base::SysTime active = r.updatedAt != base::ZeroTime() ? r.updatedAt : r.createdAt;
      kept.emplace_back(active,
                        client::AcpSessionInfo{r.sessionId, r.workspace, r.title,
                                               active == base::ZeroTime() ? "" : base::FormatRfc3339Nano(active)});
    }
    std::ranges::stable_sort(kept, [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<client::AcpSessionInfo> out;
    for (auto& [active, info] : kept) out.push_back(std::move(info));
    return out;
  }

  void Progress(const std::string& sessionId, int64_t lastSeq) override {
    std::lock_guard lock(recordMu_);
    auto record = login::LoadSession(sessionId);
    if (!record || record->lastSeq == lastSeq) return;
    record->lastSeq = lastSeq;
    record->updatedAt = std::chrono::system_clock::now();
    SaveSessionOrWarn(*record);
  }

  void Title(const std::string& sessionId, const std::string& title) override {
    std::lock_guard lock(recordMu_);
    auto record = login::LoadSession(sessionId);
    if (!record || !record->title.empty() || title.empty()) return;
    record->title = title;
    record->updatedAt = std::chrono::system_clock::now();
    SaveSessionOrWarn(*record);
  }

  void Record(const std::string& sessionId, const base::Json& entry) override {
    // A failed entry costs a later load that one card or prompt; the session goes on.
    (void)login::AppendSessionHistory(sessionId, entry);
  }

  base::Result<std::vector<base::Json>> History(const std::string& sessionId) override {
    return login::LoadSessionHistory(sessionId);
  }

  void Forget(const std::string& sessionId) override { (void)login::RemoveSession(sessionId); }

  void Discard(const client::AcpSessionGrant& grant) override {
    StopTenantSession(TokensOf(grant));
    (void)login::RemoveSession(grant.endpoint.sessionId);
  }

  base::Status Close(const std::string& sessionId) override {
    auto record = login::LoadSession(sessionId);
    if (!record) {
      if (record.error().Is(login::kErrNoStoredSession)) {
        return base::Fail(SessionGone("Session " + sessionId + " was not started on this machine"));
      }
      return base::Fail(record.error());
    }
    if (auto st = StopKeptSession(*record); !st) return st;
    (void)login::RemoveSession(sessionId);
    return {};
  }

 private:
  std::string NotSignedInText(const SignInState& state) const { return NotSignedIn(state, places_).Text(); }

  const bool insecure_;
  const config::ResolvedClientConfig cfg_;
  const SignInPlaces places_;
  // Guards the read, change and write of a session's record: the gateway's read task saves
  // the progress while the input task saves the title, and either would write back a record
  // without the other's change. Held across the file's read and write on purpose: it stands
  // for the record file, and nothing else waits on it.
  std::mutex recordMu_;
};

}  // namespace

base::Status HandleAcp(const Invocation& inv) {
  // An IDE's terminal sign-in: the IDE runs its own "zu acp" command with --login added.
  if (inv.line.login) return HandleDeviceLogin(inv.line);
  client::AcpOptions opts;
  opts.sessions =
      std::make_shared<TenantAcpSessions>(config::AllowInsecure(inv.line.insecure), inv.config, PlacesOf(inv));
  // --workspace fixes every session's workspace; otherwise each session works in the
  // folder the IDE names.
  opts.workspaceRoot = inv.line.workspace.empty() ? "" : base::AbsPath(inv.line.workspace);
  opts.enableRunner = !inv.line.noRunner;
  opts.warn = [](const std::string& line) { Print(stderr, line); };
  auto sandbox = ResolveSandboxSettings(inv.line.sandbox, inv.config.configPath);
  if (!sandbox) return base::Fail(sandbox.error());
  opts.startRunner = [sandbox = std::move(*sandbox)](const client::AcpRunnerSpec& spec) {
    return StartAcpRunner(spec, sandbox);
  };
  return client::NewAcpAdapter(std::move(opts))->Run();
}

}  // namespace zu::cmd
