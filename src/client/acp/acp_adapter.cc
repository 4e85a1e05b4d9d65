// The IDE side of the adapter: input lines, the methods, the sessions' gateway connections
// and the lines written back.

#include "client/acp/acp_adapter.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "base/fd_io.h"
#include "base/fs.h"
#include "base/fs_path.h"
#include "base/path.h"
#include "base/scope_guard.h"
#include "base/strings.h"
#include "gateway/dial.h"
#include "protocol/envelope.h"
#include "protocol/payloads.h"
#include "protocol/types.h"
#include "runner/security/file_kind.h"
#include "runner/security/path_guard.h"
#include "ws/conn.h"

namespace zu::client {

const base::Sentinel kErrAcpAuthRequired{"acp: authentication required"};
const base::Sentinel kErrAcpSessionGone{"acp: session gone"};

namespace {

using base::Json;

// A request line may carry a whole file as embedded context, hence the large ceiling; the
// buffer starts small because most lines are short.
constexpr size_t kInitialLineBuffer = 64 * 1024;
constexpr size_t kMaxLineBuffer = 16 * 1024 * 1024;
constexpr std::string_view kAgentVersion = "0.2.0";

// ACP's codes: -32000 is also "authentication required", -32002 "resource not found".
constexpr int64_t kServerError = -32000;
constexpr int64_t kPromptBusy = -32002;
constexpr int64_t kResourceNotFound = -32002;
constexpr int64_t kMethodNotFound = -32601;

const Json* StringMember(const std::optional<Json>& obj, const char* key) {
  if (!obj || !obj->is_object()) return nullptr;
  auto it = obj->find(key);
  if (it == obj->end() || !it->is_string()) return nullptr;
  return &*it;
}

Json InitializeResult() {
  return Json{
      {"protocolVersion", 1},
      {"agentCapabilities",
       {{"loadSession", true},
        {"promptCapabilities", {{"image", false}, {"audio", false}, {"embeddedContext", true}}}}},
      {"agentInfo", {{"name", "zu"}, {"version", kAgentVersion}}},
      // zu signs in with a device code shown in a terminal; the IDE can only say so and,
      // once the user has done it, call "authenticate" to go on.
      {"authMethods", Json::array({Json{{"id", "zu-login"},
                                        {"name", "zu login"},
                                        {"description", "Run `zu login` in a terminal to sign in, then try again."}}})},
  };
}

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

// Reads what a Write is about to replace, so the IDE can be shown the change; nothing when
// the file is missing, not regular, too large to be worth a diff, or refused by the path
// guard. The agent names the path, so it passes the same guard as the Write itself before
// anything is asked about it: a share on another host, a device or a credential file is
// never opened for a diff either.
std::optional<std::string> FileBeforeWrite(const std::string& workspace, const std::string& path) {
  if (path.empty() || workspace.empty()) return std::nullopt;
  auto guard = runner::NewPathGuard(workspace);
  if (!guard) return std::nullopt;
  auto opened = guard->Open(path, runner::OpenAs::kReadFile);
  if (!opened || runner::KindOf(opened->fd.Get()) != runner::FileKind::kRegular) return std::nullopt;
  const int fd = opened->fd.Get();
  auto size = base::FileSize(fd);
  if (!size || *size > kAcpDiffFileBytes) return std::nullopt;
  std::string text;
  std::vector<char> buf(64 * 1024);
  while (true) {
    auto n = base::ReadSome(fd, buf);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    text.append(buf.data(), *n);
    // A file that grew past the limit since its size was read is no diff either.
    if (text.size() > kAcpDiffFileBytes) return std::nullopt;
  }
  return text;
}

std::string InputPathOf(const Json& input) {
  if (!input.is_object()) return "";
  for (const char* key : {"path", "file_path"}) {
    auto it = input.find(key);
    if (it != input.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return "";
}

}  // namespace

std::string ExtractPromptText(const std::optional<Json>& params) {
  if (!params) return "";
  if (const Json* text = StringMember(params, "text")) return text->get<std::string>();
  auto prompt = params->find("prompt");
  if (prompt == params->end()) return "";
  if (prompt->is_string()) return prompt->get<std::string>();
  if (!prompt->is_array()) return "";
  std::vector<std::string> texts;
  for (const Json& block : *prompt) {
    if (!block.is_object()) continue;
    auto text = block.find("text");
    if (text != block.end() && text->is_string()) texts.push_back(text->get<std::string>());
  }
  return base::Join(texts, "\n");
}

AcpPermissionDecision ParseAcpPermissionDecision(const std::optional<Json>& result) {
  if (!result || !result->is_object()) return {"deny", "invalid permission response"};
  if (const Json* decision = StringMember(result, "decision")) {
    const std::string& d = decision->get_ref<const std::string&>();
    if (d == protocol::decision::kAllow || d == protocol::decision::kDeny) {
      const Json* reason = StringMember(result, "reason");
      return {d, reason ? reason->get<std::string>() : ""};
    }
  }
  auto outcome = result->find("outcome");
  if (outcome != result->end() && outcome->is_object()) {
    const std::optional<Json> inner(*outcome);
    const Json* kind = StringMember(inner, "outcome");
    if (kind && *kind == "cancelled") return {"deny", "cancelled by user"};
    const Json* option = StringMember(inner, "optionId");
    if (kind && *kind == "selected" && option && option->get_ref<const std::string&>().starts_with("allow")) {
      return {"allow", ""};
    }
  }
  return {"deny", ""};
}

AcpAdapter::AcpAdapter(AcpOptions o) : opts_(std::move(o)), in_(opts_.input), out_(opts_.output) {}

AcpAdapter::~AcpAdapter() { Stop(); }

std::shared_ptr<AcpAdapter> NewAcpAdapter(AcpOptions opts) {
  if (!opts.input) opts.input = NewFdReader(0);
  if (!opts.output) opts.output = NewFdWriter(1);
  if (!opts.dial) opts.dial = DialWsConn;
  return std::shared_ptr<AcpAdapter>(new AcpAdapter(std::move(opts)));
}

base::Status AcpAdapter::Run() {
  const base::ScopeGuard stopOnExit([this] { Stop(); });

  std::string pending;
  pending.reserve(kInitialLineBuffer);
  std::vector<char> chunk(kInitialLineBuffer);
  size_t start = 0;       // first byte of the line being collected
  size_t searchFrom = 0;  // bytes before this hold no LF
  auto handleLine = [this](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = base::TrimSpace(line);
    if (!line.empty()) HandleStdioLine(line);
  };
  for (;;) {
    const size_t lf = pending.find('\n', searchFrom);
    if (lf != std::string::npos) {
      handleLine(std::string_view(pending).substr(start, lf - start));
      start = searchFrom = lf + 1;
      continue;
    }
    pending.erase(0, start);
    start = 0;
    searchFrom = pending.size();
    // The buffer holds at most kMaxLineBuffer bytes, so a line and its LF must fit in that.
    const size_t room = std::min(chunk.size(), kMaxLineBuffer - pending.size());
    if (room == 0) return base::Fail("acp: input line exceeds " + std::to_string(kMaxLineBuffer) + " bytes");
    auto n = in_->Read(std::span(chunk.data(), room));
    if (!n) return base::Fail(base::Error::Wrap("acp: reading input: ", n.error()));
    if (*n == 0) {
      handleLine(pending);
      return {};
    }
    pending.append(chunk.data(), *n);
  }
}

void AcpAdapter::Stop() {
  std::map<std::string, SessionPtr> sessions;
  {
    std::lock_guard lock(mu_);
    sessions.swap(sessions_);
  }
  for (auto& [id, s] : sessions) {
    std::shared_ptr<AcpGatewayConn> c;
    std::shared_ptr<AcpRunner> r;
    bool keep = false;
    int64_t lastSeq = 0;
    {
      std::lock_guard lock(mu_);
      c = std::move(s->conn);
      r = std::move(s->runner);
      keep = s->conversation;
      lastSeq = s->lastSeq;
    }
    // The close handler runs inside Close and fails an open turn with "connection closed".
    if (c) (void)c->Close(1000, "acp stopped");
    if (r) r->Stop();
    if (opts_.sessions) {
      if (keep) opts_.sessions->Progress(id, lastSeq);
      opts_.sessions->Release(s->grant, keep);
    }
  }
}

void AcpAdapter::HandleStdioLine(std::string_view line) {
  auto env = DecodeJsonRpcLine(line);
  if (!env) {
    const auto* fault = env.error().As<JsonRpcLineFault>();
    if (fault == nullptr || fault->code == 0) return;
    const char* text = fault->code == kJsonRpcParseError      ? "Parse error"
                       : fault->code == kJsonRpcInvalidParams ? "Invalid params"
                                                              : "Invalid Request";
    WriteRpcError(fault->id, fault->code, std::string(text) + ": " + env.error().Text());
    return;
  }
  if (!env->method) {
    if (env->id) HandleIdeResponse(*env->id, env->result, env->error);
    return;
  }
  const std::string& method = *env->method;
  if (!env->id) {
    if (method == "session/cancel") HandleCancel(std::nullopt, env->params);
    return;
  }
  const std::string& id = *env->id;
  if (method == "initialize") {
    WriteRpcResult(id, InitializeResult());
  } else if (method == "authenticate") {
    HandleAuthenticate(id);
  } else if (method == "session/new") {
    HandleNewSession(id, env->params);
  } else if (method == "session/load") {
    HandleLoadSession(id, env->params);
  } else if (method == "session/prompt") {
    HandlePrompt(id, env->params);
  } else if (method == "session/cancel") {
    HandleCancel(id, env->params);
  } else {
    WriteRpcError(id, kMethodNotFound, "Method not found: " + method);
  }
}

void AcpAdapter::HandleAuthenticate(const std::string& rawId) {
  if (auto st = opts_.sessions->Authenticate(); !st) {
    WriteRpcError(rawId, kServerError, st.error().Text());
    return;
  }
  WriteRpcResult(rawId, Json::object());
}

base::Result<std::string> AcpAdapter::WorkspaceFor(const std::optional<Json>& params) const {
  if (!opts_.workspaceRoot.empty()) return opts_.workspaceRoot;
  const Json* cwd = StringMember(params, "cwd");
  if (cwd == nullptr) return base::Fail("cwd: missing");
  const std::string& dir = cwd->get_ref<const std::string&>();
  if (!base::IsAbs(dir)) return base::Fail("cwd: not an absolute path: " + dir);
  std::error_code ec;
  if (!std::filesystem::is_directory(base::FsPath(dir), ec)) return base::Fail("cwd: not a directory: " + dir);
  return base::CleanPath(dir);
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
    WriteRpcError(rawId, kServerError,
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
    opts_.sessions->Release(s->grant, false);
    WriteRpcError(rawId, kServerError, "Failed to connect to vost-server: " + st.error().Text());
    return;
  }
  {
    std::lock_guard lock(mu_);
    sessions_[s->id] = s;
  }
  WriteRpcResult(rawId, Json{{"sessionId", s->id}});
}

void AcpAdapter::HandleLoadSession(const std::string& rawId, const std::optional<Json>& params) {
  const Json* sid = StringMember(params, "sessionId");
  if (sid == nullptr || sid->get_ref<const std::string&>().empty()) {
    WriteRpcError(rawId, kJsonRpcInvalidParams, "Invalid params: sessionId: missing");
    return;
  }
  const std::string id = sid->get<std::string>();
  {
    std::lock_guard lock(mu_);
    if (sessions_.contains(id)) {
      WriteRpcError(rawId, kJsonRpcInvalidParams, "Session " + id + " is already open");
      return;
    }
  }
  auto grant = opts_.sessions->Find(id);
  if (!grant) {
    WriteRpcError(rawId, grant.error().Is(kErrAcpSessionGone) ? kResourceNotFound : kServerError, grant.error().Text());
    return;
  }
  std::string workspace = grant->workspace;
  if (!opts_.workspaceRoot.empty() || StringMember(params, "cwd") != nullptr || workspace.empty()) {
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
  s->conversation = true;
  s->replaying = true;
  s->lastHeard = std::chrono::steady_clock::now();
  if (auto st = EnsureConnected(s); !st) {
    if (std::optional<std::string> gone = GoneReason(st.error(), id)) {
      opts_.sessions->Forget(id);
      WriteRpcError(rawId, kResourceNotFound, *gone);
    } else {
      WriteRpcError(rawId, kServerError, "Failed to connect to vost-server: " + st.error().Text());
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
  SendGateway(s, protocol::msg::kReplayRequest, protocol::ReplayRequestPayload{0});
  AwaitReplay(s, s->grant.lastSeq);
  {
    std::lock_guard write(writeMu_);
    std::vector<Json> leftovers;
    {
      std::lock_guard lock(mu_);
      s->replaying = false;
      // Calls the history leaves open have no result to come in this process.
      leftovers = CloseOpenToolCalls(*s, "No result in the session's history");
    }
    for (Json& u : leftovers) WriteRpcLocked(SessionUpdate(id, std::move(u)));
  }
  WriteRpcResult(rawId, Json::object());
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

AcpAdapter::SessionPtr AcpAdapter::FindSession(const std::optional<Json>& params) {
  const Json* sid = StringMember(params, "sessionId");
  if (sid == nullptr) return nullptr;
  std::lock_guard lock(mu_);
  auto it = sessions_.find(sid->get_ref<const std::string&>());
  return it == sessions_.end() ? nullptr : it->second;
}

void AcpAdapter::HandlePrompt(const std::string& rawId, const std::optional<Json>& params) {
  SessionPtr s = FindSession(params);
  if (!s) {
    const Json* sid = StringMember(params, "sessionId");
    WriteRpcError(rawId, kJsonRpcInvalidParams,
                  "Unknown session: " + (sid ? sid->get<std::string>() : std::string("(none given)")));
    return;
  }
  if (auto st = EnsureConnected(s); !st) {
    WriteRpcError(rawId, kServerError, "vost-server not connected: " + st.error().Text());
    return;
  }
  bool busy = false;
  bool lost = false;
  {
    std::lock_guard lock(mu_);
    if (s->activePrompt) {
      busy = true;
    } else if (!s->conn || !s->conn->IsOpen()) {
      // The connection died after it was checked; its close handler may already have run and
      // would never answer a turn recorded now.
      lost = true;
    } else {
      s->activePrompt = ActivePromptTurn{rawId, false, s->connEpoch};
      s->conversation = true;
    }
  }
  if (busy) {
    WriteRpcError(rawId, kPromptBusy, "A prompt turn is already active");
    return;
  }
  if (lost) {
    WriteRpcError(rawId, kServerError, "connection closed");
    return;
  }
  protocol::UserPromptPayload prompt;
  prompt.text = ExtractPromptText(params);
  const Json* promptId = StringMember(params, "promptId");
  prompt.promptId = promptId && !promptId->get_ref<const std::string&>().empty() ? promptId->get<std::string>()
                                                                                 : protocol::RandomId("p", 6);
  SendGateway(s, protocol::msg::kUserPrompt, prompt);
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
  if (replayFrom > 0) SendGateway(s, protocol::msg::kReplayRequest, protocol::ReplayRequestPayload{replayFrom});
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
  EndTurn(s, std::move(turn), Json{{"error", {{"code", kServerError}, {"message", "connection closed"}}}},
          "The connection to the gateway was lost");
}

void AcpAdapter::HandleCancel(const std::optional<std::string>& rawId, const std::optional<Json>& params) {
  SessionPtr s = FindSession(params);
  if (!s) {
    if (rawId) {
      const Json* sid = StringMember(params, "sessionId");
      WriteRpcError(*rawId, kJsonRpcInvalidParams,
                    "Unknown session: " + (sid ? sid->get<std::string>() : std::string("(none given)")));
    }
    return;
  }
  protocol::CancelPayload cancel;
  const Json* reason = StringMember(params, "reason");
  cancel.reason =
      reason && !reason->get_ref<const std::string&>().empty() ? reason->get<std::string>() : "Cancelled by IDE";
  SendGateway(s, protocol::msg::kCancel, cancel);
  std::optional<ActivePromptTurn> turn;
  {
    std::lock_guard lock(mu_);
    turn = std::exchange(s->activePrompt, std::nullopt);
  }
  EndTurn(s, std::move(turn), Json{{"result", {{"stopReason", "cancelled"}}}}, "Cancelled");
  if (rawId) WriteRpcResult(*rawId, Json::object());
}

void AcpAdapter::HandleIdeResponse(const std::string& rawId, const std::optional<Json>& result,
                                   const std::optional<JsonRpcError>& error) {
  const std::string key = NormalizeJsonIdKey(rawId);
  PendingPermission pending;
  SessionPtr s;
  {
    std::lock_guard lock(mu_);
    auto it = pendingPerms_.find(key);
    if (it == pendingPerms_.end()) return;
    pending = std::move(it->second);
    pendingPerms_.erase(it);
    auto found = sessions_.find(pending.sessionId);
    if (found != sessions_.end()) s = found->second;
  }
  if (!s) return;
  protocol::PermissionResponsePayload response;
  response.callId = pending.callId;
  if (error) {
    response.decision = protocol::decision::kDeny;
    response.reason = error->message;
  } else {
    AcpPermissionDecision d = ParseAcpPermissionDecision(result);
    response.decision = std::move(d.decision);
    response.reason = std::move(d.reason);
  }
  SendGateway(s, protocol::msg::kPermissionResponse, response);
}

template <class Payload>
void AcpAdapter::SendGateway(const SessionPtr& s, std::string_view type, const Payload& payload) {
  std::shared_ptr<AcpGatewayConn> c;
  {
    std::lock_guard lock(mu_);
    c = s->conn;
  }
  if (!c || !c->IsOpen()) return;
  const int64_t seq = ++s->outSeq;
  auto env = protocol::NewEnvelope(s->id, seq, std::string(type), payload);
  if (!env) return;
  (void)c->SendText(protocol::EncodeEnvelope(*env));
}

void AcpAdapter::OnCallStarted(const SessionPtr& s, const protocol::ToolExecutePayload& call) {
  std::optional<std::string> oldText;
  if (call.tool == protocol::tool::kWrite) {
    oldText = FileBeforeWrite(s->workspace, InputPathOf(call.input));
  }
  std::lock_guard write(writeMu_);
  Json update;
  {
    std::lock_guard lock(mu_);
    auto [it, added] = s->toolCalls.try_emplace(call.callId);
    AcpToolCallState& state = it->second;
    if (state.closed) return;
    state.oldText = std::move(oldText);
    if (added) {
      state.tool = call.tool;
      state.input = call.input;
      update = AcpToolCallStart(call.callId, call.tool, call.input, s->workspace);
      update["sessionUpdate"] = "tool_call";
    } else {
      update = Json{{"sessionUpdate", "tool_call_update"}, {"toolCallId", call.callId}};
    }
    update["status"] = "in_progress";
  }
  WriteRpcLocked(SessionUpdate(s->id, std::move(update)));
}

void AcpAdapter::OnCallEnded(const SessionPtr& s, const protocol::ToolResultPayload& result) {
  std::lock_guard write(writeMu_);
  Json update;
  {
    std::lock_guard lock(mu_);
    auto it = s->toolCalls.find(result.callId);
    if (it == s->toolCalls.end() || it->second.closed) return;
    AcpToolCallState& state = it->second;
    update = AcpToolCallEnd(result.callId, state.tool, state.input, result, state.oldText, s->workspace);
    MarkClosed(*s, state, result.callId);
  }
  update["sessionUpdate"] = "tool_call_update";
  WriteRpcLocked(SessionUpdate(s->id, std::move(update)));
}

void AcpAdapter::MarkClosed(AcpSession& s, AcpToolCallState& call, const std::string& callId) {
  // Enough to outlast any late report of a call; far below what would cost memory.
  constexpr size_t kClosedCallsKept = 1000;
  call.closed = true;
  call.input = Json();
  call.oldText.reset();
  s.closedCalls.push_back(callId);
  while (s.closedCalls.size() > kClosedCallsKept) {
    s.toolCalls.erase(s.closedCalls.front());
    s.closedCalls.pop_front();
  }
}

std::vector<Json> AcpAdapter::CloseOpenToolCalls(AcpSession& s, std::string_view why) {
  std::vector<Json> updates;
  for (auto& [callId, call] : s.toolCalls) {
    if (call.closed) continue;
    Json u = AcpToolCallAbandoned(callId, why);
    u["sessionUpdate"] = "tool_call_update";
    updates.push_back(std::move(u));
    MarkClosed(s, call, callId);
  }
  return updates;
}

void AcpAdapter::EndTurn(const SessionPtr& s, std::optional<ActivePromptTurn> turn, Json answer, std::string_view why) {
  int64_t lastSeq = 0;
  {
    std::lock_guard write(writeMu_);
    std::vector<Json> closing;
    {
      std::lock_guard lock(mu_);
      closing = CloseOpenToolCalls(*s, why);
      lastSeq = s->lastSeq;
    }
    for (Json& u : closing) WriteRpcLocked(SessionUpdate(s->id, std::move(u)));
    if (!turn) return;
    answer["jsonrpc"] = "2.0";
    WriteRpcLocked(answer, turn->rpcId);
  }
  // Kept at each turn's end, so a load after a crash still knows how far the history goes.
  if (opts_.sessions) opts_.sessions->Progress(s->id, lastSeq);
}

void AcpAdapter::WriteRpcLocked(const Json& value, std::optional<std::string_view> rawId) {
  // Nobody is left to tell when the IDE's end of the pipe is gone.
  (void)out_->Write(EncodeRpcLine(value, rawId));
}

void AcpAdapter::WriteRpc(const Json& value, std::optional<std::string_view> rawId) {
  const std::string line = EncodeRpcLine(value, rawId);
  std::lock_guard lock(writeMu_);
  (void)out_->Write(line);
}

void AcpAdapter::WriteRpcResult(std::string_view rawId, Json result) {
  WriteRpc(Json{{"jsonrpc", "2.0"}, {"result", std::move(result)}}, rawId);
}

void AcpAdapter::WriteRpcError(std::optional<std::string_view> rawId, int64_t code, const std::string& message) {
  WriteRpc(Json{{"jsonrpc", "2.0"}, {"error", {{"code", code}, {"message", message}}}}, rawId.value_or("null"));
}

}  // namespace zu::client
