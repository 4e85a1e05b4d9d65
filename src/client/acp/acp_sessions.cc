// The adapter's sessions: made, loaded with their history, listed and closed, and each
// one's gateway connection and runner.

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "base/fs_path.h"
#include "base/path.h"
#include "base/strings.h"
#include "client/acp/acp_adapter.h"
#include "client/acp/params.h"
#include "gateway/dial.h"
#include "protocol/envelope.h"
#include "protocol/payloads.h"
#include "protocol/types.h"
#include "ws/conn.h"

namespace zu::client {
namespace {

using base::Json;

// A gateway's refusal of the handshake: the session is gone (404) or its token is refused.
std::optional<std::string> GoneReason(const base::Error& err, const std::string& sessionId) {
  const auto* h = err.As<ws::HandshakeError>();
  if (h == nullptr) return std::nullopt;
  if (h->statusCode == 404 || h->statusCode == 410) return "Session " + sessionId + " is no longer on the gateway";
  if (h->statusCode == 401 || h->statusCode == 403) {
    return "The gateway no longer accepts the tokens of session " + sessionId + "; start a new session";
  }
  return std::nullopt;
}

// The names of the MCP servers a session/new or session/load names ("" for one without).
std::vector<std::string> McpServerNames(const std::optional<Json>& params) {
  std::vector<std::string> names;
  if (!params || !params->is_object()) return names;
  auto servers = params->find("mcpServers");
  if (servers == params->end() || !servers->is_array()) return names;
  for (const Json& server : *servers) {
    auto name = server.is_object() ? server.find("name") : Json::const_iterator();
    names.push_back(server.is_object() && name != server.end() && name->is_string() ? name->get<std::string>() : "");
  }
  return names;
}

Json WithMeta(Json result, Json meta) {
  if (!meta.is_null()) result["_meta"] = std::move(meta);
  return result;
}

}  // namespace

base::Result<std::string> AcpAdapter::WorkspaceFor(const std::optional<Json>& params) const {
  if (!opts_.workspaceRoot.empty()) return opts_.workspaceRoot;
  const Json* cwd = StringParam(params, "cwd");
  if (cwd == nullptr) return base::Fail("cwd: missing");
  const std::string& dir = cwd->get_ref<const std::string&>();
  if (!base::IsAbs(dir)) return base::Fail("cwd: not an absolute path: " + dir);
  std::error_code ec;
  if (!std::filesystem::is_directory(base::FsPath(dir), ec)) return base::Fail("cwd: not a directory: " + dir);
  return base::CleanPath(dir);
}

std::optional<std::string> AcpAdapter::RequireSessionId(const std::string& rawId, const std::optional<Json>& params) {
  const std::string id = StringParamOr(params, "sessionId", "");
  if (id.empty()) {
    WriteRpcError(rawId, kJsonRpcInvalidParams, "Invalid params: sessionId: missing");
    return std::nullopt;
  }
  return id;
}

AcpAdapter::SessionPtr AcpAdapter::FindSession(const std::optional<Json>& params) {
  const Json* sid = StringParam(params, "sessionId");
  if (sid == nullptr) return nullptr;
  std::lock_guard lock(mu_);
  auto it = sessions_.find(sid->get_ref<const std::string&>());
  return it == sessions_.end() ? nullptr : it->second;
}

Json AcpAdapter::McpServersNote(const std::optional<Json>& params) {
  const std::vector<std::string> names = McpServerNames(params);
  if (names.empty()) return nullptr;
  bool first = false;
  {
    std::lock_guard lock(mu_);
    first = !std::exchange(warnedMcp_, true);
  }
  // The agent runs on the gateway's side, where the IDE's servers (local processes, or
  // addresses only this machine reaches) cannot be reached; better said than silently lost.
  if (first && opts_.warn) {
    opts_.warn("警告：zu 不会把 IDE 提供的 MCP 服务器（" + base::Join(names, "、") + "）转给远端代理。\n");
  }
  return Json{{"zu", {{"mcpServers", {{"forwarded", false}, {"names", names}}}}}};
}

void AcpAdapter::HandleNewSession(const std::string& rawId, const std::optional<Json>& params) {
  auto workspace = WorkspaceFor(params);
  if (!workspace) {
    WriteRpcError(rawId, kJsonRpcInvalidParams, "Invalid params: " + workspace.error().Text());
    return;
  }
  auto grant = opts_.sessions->Create(*workspace);
  if (!grant) {
    // The sign-in sentence stands alone, so the IDE shows the user what to do.
    const base::Error& err = grant.error();
    WriteRpcError(rawId, kAcpServerError,
                  err.Is(kErrAcpAuthRequired) ? err.Text() : "Failed to connect to vost-server: " + err.Text());
    return;
  }
  auto s = std::make_shared<AcpSession>();
  s->id = grant->endpoint.sessionId.empty() ? protocol::RandomId("acp", 6) : grant->endpoint.sessionId;
  s->grant = std::move(*grant);
  s->grant.endpoint.sessionId = s->id;
  s->workspace = std::move(*workspace);
  if (auto st = EnsureConnected(s); !st) {
    // The IDE never learns of the session, so nothing could return to it.
    opts_.sessions->Discard(s->grant);
    WriteRpcError(rawId, kAcpServerError, "Failed to connect to vost-server: " + st.error().Text());
    return;
  }
  {
    std::lock_guard lock(mu_);
    sessions_[s->id] = s;
  }
  WriteRpcResult(rawId, WithMeta(Json{{"sessionId", s->id}}, McpServersNote(params)));
}

void AcpAdapter::HandleLoadSession(const std::string& rawId, const std::optional<Json>& params) {
  const std::optional<std::string> sid = RequireSessionId(rawId, params);
  if (!sid) return;
  const std::string& id = *sid;
  {
    std::lock_guard lock(mu_);
    if (sessions_.contains(id)) {
      WriteRpcError(rawId, kJsonRpcInvalidParams, "Session " + id + " is already open");
      return;
    }
  }
  auto grant = opts_.sessions->Find(id);
  if (!grant) {
    WriteRpcError(rawId, grant.error().Is(kErrAcpSessionGone) ? kAcpResourceNotFound : kAcpServerError,
                  grant.error().Text());
    return;
  }
  std::string workspace = grant->workspace;
  if (!opts_.workspaceRoot.empty() || StringParam(params, "cwd") != nullptr || workspace.empty()) {
    auto chosen = WorkspaceFor(params);
    if (!chosen) {
      WriteRpcError(rawId, kJsonRpcInvalidParams, "Invalid params: " + chosen.error().Text());
      return;
    }
    workspace = std::move(*chosen);
  }

  auto s = std::make_shared<AcpSession>();
  s->id = id;
  s->grant = std::move(*grant);
  s->grant.endpoint.sessionId = id;
  s->workspace = std::move(workspace);
  s->replaying = true;
  // An unreadable history leaves what the gateway replays: the agent's side of it.
  if (auto history = opts_.sessions->History(id)) {
    // In the order things happened among the gateway's envelopes, whatever the order they
    // were written in by the threads that saw them.
    std::ranges::stable_sort(*history, {}, [](const Json& entry) {
      auto seq = entry.find("seq");
      return seq != entry.end() && seq->is_number_integer() ? seq->get<int64_t>() : 0;
    });
    s->history.assign(history->begin(), history->end());
  }
  s->lastHeard = std::chrono::steady_clock::now();
  if (auto st = EnsureConnected(s); !st) {
    if (std::optional<std::string> gone = GoneReason(st.error(), id)) {
      opts_.sessions->Forget(id);
      WriteRpcError(rawId, kAcpResourceNotFound, *gone);
    } else {
      WriteRpcError(rawId, kAcpServerError, "Failed to connect to vost-server: " + st.error().Text());
    }
    // The runner may have started before the dial failed.
    std::shared_ptr<AcpRunner> r;
    {
      std::lock_guard lock(mu_);
      r = std::move(s->runner);
    }
    if (r) r->Stop();
    return;
  }
  {
    std::lock_guard lock(mu_);
    sessions_[id] = s;
  }
  // From the beginning: this process has seen nothing of the session yet.
  SendGateway(s, protocol::msg::kReplayRequest, protocol::ToJson(protocol::ReplayRequestPayload{0}));
  AwaitReplay(s, s->grant.lastSeq);
  ShowHistoryBefore(s, INT64_MAX);
  std::vector<Json> asks;
  {
    std::lock_guard write(writeMu_);
    std::vector<Json> unknown;
    {
      std::lock_guard lock(mu_);
      s->replaying = false;
      // Still waiting: neither an answer nor the call going on came after the request.
      std::erase_if(s->unanswered, [&](const auto& entry) {
        auto call = s->toolCalls.find(entry.first);
        return call == s->toolCalls.end() || call->second.closed || call->second.status != "pending";
      });
      for (const auto& [callId, request] : s->unanswered) asks.push_back(PermissionAsk(*s, request));
      // A call whose end neither the history nor the gateway tells (zu stopped while it ran
      // elsewhere or here) is left as it was last shown, with a word that its end is unknown.
      for (auto& [callId, call] : s->toolCalls) {
        if (call.closed || call.ranHere || s->unanswered.contains(callId)) continue;
        unknown.push_back(Json{{"sessionUpdate", "tool_call_update"},
                               {"toolCallId", callId},
                               {"content", Json::array({Json{{"type", "content"},
                                                             {"content",
                                                              {{"type", "text"},
                                                               {"text",
                                                                "Result unknown: zu stopped before this call ended, "
                                                                "so its outcome was not recorded"}}}}})}});
        MarkClosed(*s, call, callId);
      }
      s->unanswered.clear();
    }
    for (Json& u : unknown) WriteRpcLocked(SessionUpdate(id, std::move(u)));
  }
  WriteRpcResult(rawId, WithMeta(Json::object(), McpServersNote(params)));
  // Asked again once the IDE has the session: the gateway may still wait for the answer.
  // A resolution that came meanwhile took the request back, and an answer to it would be
  // ignored, so it is not asked.
  std::lock_guard write(writeMu_);
  for (const Json& ask : asks) {
    bool waiting = false;
    {
      std::lock_guard lock(mu_);
      waiting = pendingPerms_.contains(NormalizeJsonIdKey(base::Dump(ask["id"])));
    }
    if (waiting) WriteRpcLocked(ask);
  }
}

void AcpAdapter::HandleListSessions(const std::string& rawId, const std::optional<Json>& params) {
  auto kept = opts_.sessions->List();
  if (!kept) {
    WriteRpcError(rawId, kAcpServerError, "Cannot list the sessions kept on this machine: " + kept.error().Text());
    return;
  }
  const Json* cwd = StringParam(params, "cwd");
  const std::string only = cwd != nullptr ? base::CleanPath(cwd->get_ref<const std::string&>()) : "";
  Json sessions = Json::array();
  for (const AcpSessionInfo& info : *kept) {
    if (cwd != nullptr && base::CleanPath(info.cwd) != only) continue;
    Json one{{"sessionId", info.sessionId}, {"cwd", info.cwd}};
    if (!info.title.empty()) one["title"] = info.title;
    if (!info.updatedAt.empty()) one["updatedAt"] = info.updatedAt;
    sessions.push_back(std::move(one));
  }
  WriteRpcResult(rawId, Json{{"sessions", std::move(sessions)}});
}

void AcpAdapter::HandleCloseSession(const std::string& rawId, const std::optional<Json>& params) {
  const std::optional<std::string> sid = RequireSessionId(rawId, params);
  if (!sid) return;
  const std::string& id = *sid;
  SessionPtr s = FindSession(params);
  if (s) {
    // As a cancel first: the turn is answered, the runner's calls end.
    CancelTurn(s);
    std::shared_ptr<AcpGatewayConn> c;
    std::shared_ptr<AcpRunner> r;
    {
      // Under the output lock too: a card or history entry being written finishes first,
      // and none is recorded after this.
      std::lock_guard write(writeMu_);
      std::lock_guard lock(mu_);
      s->closed = true;
      sessions_.erase(id);
      std::erase_if(pendingPerms_, [&](const auto& entry) { return entry.second.sessionId == id; });
      c = std::move(s->conn);
      r = std::move(s->runner);
    }
    if (c) (void)c->Close(1000, "acp session closed");
    if (r) r->Stop();
  }
  if (auto st = opts_.sessions->Close(id); !st) {
    const base::Error& err = st.error();
    WriteRpcError(
        rawId, err.Is(kErrAcpSessionGone) ? kAcpResourceNotFound : kAcpServerError,
        err.Is(kErrAcpSessionGone) ? err.Text() : "Failed to close the session on vost-server: " + err.Text());
    return;
  }
  WriteRpcResult(rawId, Json::object());
}

base::Status AcpAdapter::EnsureConnected(const SessionPtr& s) {
  std::shared_ptr<AcpRunner> oldRunner;
  {
    std::lock_guard lock(mu_);
    if (s->conn && s->conn->IsOpen()) return {};
    oldRunner = std::move(s->runner);
  }
  if (oldRunner) oldRunner->Stop();

  // The handlers hold the adapter and the session weakly: the connection and the runner may
  // outlive both by a read or a call.
  std::weak_ptr<AcpAdapter> weak = weak_from_this();
  std::weak_ptr<AcpSession> weakSession = s;
  const gateway::SessionEndpoint& ep = s->grant.endpoint;
  if (opts_.enableRunner) {
    if (!opts_.startRunner) return base::Fail("acp: no runner to start was given");
    AcpRunnerSpec spec;
    spec.endpoint = {ep.wsUrl, s->id, s->grant.runnerToken.empty() ? ep.token : s->grant.runnerToken};
    spec.workspaceRoot = s->workspace;
    spec.logFn = opts_.logFn;
    spec.callStarted = [weak, weakSession](const protocol::ToolExecutePayload& call) {
      auto self = weak.lock();
      auto session = weakSession.lock();
      if (self && session) self->OnCallStarted(session, call);
    };
    spec.callEnded = [weak, weakSession](const protocol::ToolResultPayload& result) {
      auto self = weak.lock();
      auto session = weakSession.lock();
      if (self && session) self->OnCallEnded(session, result);
    };
    spec.callOutput = [weak, weakSession](const std::string& callId, const std::string& chunk) {
      auto self = weak.lock();
      auto session = weakSession.lock();
      if (self && session) self->OnCallOutput(session, callId, chunk);
    };
    bool ideReads = false;
    {
      std::lock_guard lock(mu_);
      ideReads = ideReadsFiles_;
    }
    if (ideReads) {
      spec.readText = [weak, weakSession](const std::string& path,
                                          const base::Context& ctx) -> std::optional<std::string> {
        auto self = weak.lock();
        auto session = weakSession.lock();
        if (!self || !session) return std::nullopt;
        return self->ReadThroughIde(session, path, ctx);
      };
    }
    auto started = opts_.startRunner(spec);
    if (!started) return std::unexpected(started.error());
    std::lock_guard lock(mu_);
    s->runner = *started;
  }

  auto handshake = gateway::ClientHandshake({ep.wsUrl, s->id, ep.token}, protocol::mode::kAcp);
  if (!handshake) return std::unexpected(handshake.error());
  auto dialed = opts_.dial(handshake->url, handshake->headers, gateway::kFrontEndDialTimeout);
  if (!dialed) return std::unexpected(dialed.error());
  std::shared_ptr<AcpGatewayConn> c = *dialed;

  uint64_t epoch = 0;
  {
    std::lock_guard lock(mu_);
    epoch = ++s->connEpoch;
  }
  c->OnMessage([weak, weakSession](const std::string& text) {
    auto self = weak.lock();
    auto session = weakSession.lock();
    if (self && session) self->HandleGatewayMsg(session, text);
  });
  c->OnClose([weak, weakSession, epoch] {
    if (auto self = weak.lock()) self->HandleConnClosed(weakSession, epoch);
  });
  int64_t replayFrom = 0;
  {
    std::lock_guard lock(mu_);
    s->conn = c;
    replayFrom = s->lastSeq;
  }
  c->StartReadLoop();
  if (replayFrom > 0) {
    SendGateway(s, protocol::msg::kReplayRequest, protocol::ToJson(protocol::ReplayRequestPayload{replayFrom}));
  }
  return {};
}

void AcpAdapter::HandleConnClosed(const std::weak_ptr<AcpSession>& weak, uint64_t epoch) {
  SessionPtr s = weak.lock();
  if (!s) return;
  std::optional<ActivePromptTurn> turn;
  {
    std::lock_guard lock(mu_);
    // Close handlers may run late, after the next prompt already dialled again: a turn that
    // went out on the new connection is not this close's to fail.
    if (s->connEpoch != epoch) return;
    turn = std::exchange(s->activePrompt, std::nullopt);
  }
  heard_.notify_all();  // a load waiting for the replay gives up
  EndTurn(s, std::move(turn), Json{{"error", {{"code", kAcpServerError}, {"message", "connection closed"}}}},
          "The connection to the gateway was lost");
}

void AcpAdapter::AwaitReplay(const SessionPtr& s, int64_t upTo) {
  const auto deadline = std::chrono::steady_clock::now() + opts_.replayLimit;
  std::unique_lock lock(mu_);
  for (;;) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return;
    const auto quietUntil = s->lastHeard + opts_.replayQuiet;
    const bool open = s->conn && s->conn->IsOpen();
    if (!open || (s->lastSeq >= upTo && now >= quietUntil)) return;
    heard_.wait_until(lock, std::min(deadline, std::max(quietUntil, now + std::chrono::milliseconds(10))));
  }
}

void AcpAdapter::SaveProgress(const SessionPtr& s) {
  if (!opts_.sessions) return;
  // Under the output lock, so a session/close's removal of the record is not undone.
  std::lock_guard write(writeMu_);
  int64_t lastSeq = 0;
  {
    std::lock_guard lock(mu_);
    if (s->closed) return;
    lastSeq = s->lastSeq;
  }
  opts_.sessions->Progress(s->id, lastSeq);
}

void AcpAdapter::SendGateway(const SessionPtr& s, std::string_view type, const base::OrderedJson& payload) {
  std::shared_ptr<AcpGatewayConn> c;
  {
    std::lock_guard lock(mu_);
    c = s->conn;
  }
  if (!c || !c->IsOpen()) return;
  const int64_t seq = ++s->outSeq;
  auto env = protocol::NewEnvelopeFromJson(s->id, seq, std::string(type), payload, protocol::EnvelopeClockNow());
  if (!env) return;
  (void)c->SendText(protocol::EncodeEnvelope(*env));
}

}  // namespace zu::client
