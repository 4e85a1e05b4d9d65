// The IDE side of the adapter: input lines, the four methods, the gateway connection and
// the lines written back.

#include "client/acp/acp_adapter.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "base/scope_guard.h"
#include "base/strings.h"
#include "gateway/dial.h"
#include "protocol/envelope.h"
#include "protocol/payloads.h"
#include "protocol/types.h"

namespace zu::client {
namespace {

using base::Json;

// A request line may carry a whole file as embedded context, hence the large ceiling; the
// buffer starts small because most lines are short.
constexpr size_t kInitialLineBuffer = 64 * 1024;
constexpr size_t kMaxLineBuffer = 16 * 1024 * 1024;
constexpr std::string_view kAgentVersion = "0.2.0";

constexpr int64_t kServerError = -32000;
constexpr int64_t kPromptBusy = -32002;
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
       {{"loadSession", false},
        {"promptCapabilities", {{"image", false}, {"audio", false}, {"embeddedContext", true}}}}},
      {"agentInfo", {{"name", "zu"}, {"version", kAgentVersion}}},
  };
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

AcpAdapter::AcpAdapter(AcpOptions o) : opts_(std::move(o)), in_(opts_.input), out_(opts_.output) {
  sessionId_ = opts_.endpoint.sessionId.empty() ? protocol::RandomId("acp", 6) : opts_.endpoint.sessionId;
}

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
  std::shared_ptr<AcpGatewayConn> c;
  std::shared_ptr<AcpRunner> r;
  {
    std::lock_guard lock(mu_);
    c = std::move(conn_);
    r = std::move(localRunner_);
  }
  // The close handler runs inside Close and fails an open turn with "connection closed".
  if (c) (void)c->Close(1000, "acp stopped");
  if (r) r->Stop();
}

void AcpAdapter::HandleStdioLine(std::string_view line) {
  auto env = DecodeJsonRpcLine(line);
  if (!env) return;
  const std::string method = env->method.value_or("");
  if (method.empty()) {
    if (env->id) HandleIdeResponse(*env->id, env->result, env->error);
    return;
  }
  if (!env->id) {
    if (method == "session/cancel") HandleCancel(env->params);
    return;
  }
  const std::string& id = *env->id;
  if (method == "initialize") {
    WriteRpcResult(id, InitializeResult());
  } else if (method == "session/new") {
    if (auto st = EnsureConnected(); !st) {
      WriteRpcError(id, kServerError, "Failed to connect to vost-server: " + st.error().Text());
      return;
    }
    std::string sid;
    {
      std::lock_guard lock(mu_);
      sid = sessionId_;
    }
    WriteRpcResult(id, Json{{"sessionId", sid}});
  } else if (method == "session/prompt") {
    HandlePrompt(id, env->params);
  } else if (method == "session/cancel") {
    HandleCancel(env->params);
    WriteRpcResult(id, Json::object());
  } else {
    WriteRpcError(id, kMethodNotFound, "Method not found: " + method);
  }
}

void AcpAdapter::HandlePrompt(const std::string& rawId, const std::optional<Json>& params) {
  if (auto st = EnsureConnected(); !st) {
    WriteRpcError(rawId, kServerError, "vost-server not connected: " + st.error().Text());
    return;
  }
  bool busy = false;
  bool lost = false;
  {
    std::lock_guard lock(mu_);
    if (activePrompt_) {
      busy = true;
    } else if (!conn_ || !conn_->IsOpen()) {
      // The connection died after it was checked; its close handler may already have run and
      // would never answer a turn recorded now.
      lost = true;
    } else {
      activePrompt_ = ActivePromptTurn{rawId, false, connEpoch_};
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
  SendGateway(protocol::msg::kUserPrompt, prompt);
}

base::Status AcpAdapter::EnsureConnected() {
  std::string sid;
  std::shared_ptr<AcpRunner> oldRunner;
  {
    std::lock_guard lock(mu_);
    if (conn_ && conn_->IsOpen()) return {};
    sid = sessionId_;
    oldRunner = std::move(localRunner_);
  }
  if (oldRunner) oldRunner->Stop();

  if (opts_.enableRunner) {
    if (!opts_.startRunner) return base::Fail("acp: no runner to start was given");
    AcpRunnerSpec spec;
    spec.endpoint = {opts_.endpoint.wsUrl, sid, opts_.runnerToken.empty() ? opts_.endpoint.token : opts_.runnerToken};
    spec.workspaceRoot = opts_.workspaceRoot;
    if (spec.workspaceRoot.empty()) {
      std::error_code ec;
      std::filesystem::path cwd = std::filesystem::current_path(ec);
      if (!ec) spec.workspaceRoot = cwd.string();
    }
    spec.logFn = opts_.logFn;
    auto started = opts_.startRunner(spec);
    if (!started) return std::unexpected(started.error());
    std::lock_guard lock(mu_);
    localRunner_ = *started;
  }

  auto handshake = gateway::ClientHandshake({opts_.endpoint.wsUrl, sid, opts_.endpoint.token}, protocol::mode::kAcp);
  if (!handshake) return std::unexpected(handshake.error());
  auto dialed = opts_.dial(handshake->url, handshake->headers, gateway::kFrontEndDialTimeout);
  if (!dialed) return std::unexpected(dialed.error());
  std::shared_ptr<AcpGatewayConn> c = *dialed;

  // The handlers hold the adapter weakly: the connection may outlive it by a read or two.
  std::weak_ptr<AcpAdapter> weak = weak_from_this();
  uint64_t epoch = 0;
  {
    std::lock_guard lock(mu_);
    epoch = ++connEpoch_;
  }
  c->OnMessage([weak](const std::string& text) {
    if (auto self = weak.lock()) self->HandleGatewayMsg(text);
  });
  c->OnClose([weak, epoch] {
    if (auto self = weak.lock()) self->HandleConnClosed(epoch);
  });
  int64_t replayFrom = 0;
  {
    std::lock_guard lock(mu_);
    conn_ = c;
    replayFrom = lastSeq_;
  }
  c->StartReadLoop();
  if (replayFrom > 0) SendGateway(protocol::msg::kReplayRequest, protocol::ReplayRequestPayload{replayFrom});
  return {};
}

void AcpAdapter::HandleConnClosed(uint64_t epoch) {
  std::optional<ActivePromptTurn> turn;
  {
    std::lock_guard lock(mu_);
    // Close handlers may run late, after the next prompt already dialled again: a turn that
    // went out on the new connection is not this close's to fail.
    if (activePrompt_ && activePrompt_->connEpoch == epoch) turn = std::exchange(activePrompt_, std::nullopt);
  }
  if (turn) WriteRpcError(turn->rpcId, kServerError, "connection closed");
}

void AcpAdapter::HandleCancel(const std::optional<Json>& params) {
  protocol::CancelPayload cancel;
  const Json* reason = StringMember(params, "reason");
  cancel.reason =
      reason && !reason->get_ref<const std::string&>().empty() ? reason->get<std::string>() : "Cancelled by IDE";
  SendGateway(protocol::msg::kCancel, cancel);
  std::optional<ActivePromptTurn> turn;
  {
    std::lock_guard lock(mu_);
    turn = std::exchange(activePrompt_, std::nullopt);
  }
  if (turn) WriteRpcResult(turn->rpcId, Json{{"stopReason", "cancelled"}});
}

void AcpAdapter::HandleIdeResponse(const std::string& rawId, const std::optional<Json>& result,
                                   const std::optional<JsonRpcError>& error) {
  const std::string key = NormalizeJsonIdKey(rawId);
  std::string callId;
  {
    std::lock_guard lock(mu_);
    auto it = pendingPerms_.find(key);
    if (it == pendingPerms_.end()) return;
    callId = std::move(it->second);
    pendingPerms_.erase(it);
  }
  protocol::PermissionResponsePayload response;
  response.callId = callId;
  if (error) {
    response.decision = protocol::decision::kDeny;
    response.reason = error->message;
  } else {
    AcpPermissionDecision d = ParseAcpPermissionDecision(result);
    response.decision = std::move(d.decision);
    response.reason = std::move(d.reason);
  }
  SendGateway(protocol::msg::kPermissionResponse, response);
}

template <class Payload>
void AcpAdapter::SendGateway(std::string_view type, const Payload& payload) {
  std::shared_ptr<AcpGatewayConn> c;
  std::string sid;
  {
    std::lock_guard lock(mu_);
    c = conn_;
    sid = sessionId_;
  }
  if (!c || !c->IsOpen()) return;
  const int64_t seq = ++outSeq_;
  auto env = protocol::NewEnvelope(sid, seq, std::string(type), payload);
  if (!env) return;
  (void)c->SendText(protocol::EncodeEnvelope(*env));
}

void AcpAdapter::WriteRpc(const Json& value, std::optional<std::string_view> rawId) {
  const std::string line = EncodeRpcLine(value, rawId);
  std::lock_guard lock(writeMu_);
  // Nobody is left to tell when the IDE's end of the pipe is gone.
  (void)out_->Write(line);
}

void AcpAdapter::WriteRpcResult(std::string_view rawId, Json result) {
  WriteRpc(Json{{"jsonrpc", "2.0"}, {"result", std::move(result)}}, rawId);
}

void AcpAdapter::WriteRpcError(std::string_view rawId, int64_t code, const std::string& message) {
  WriteRpc(Json{{"jsonrpc", "2.0"}, {"error", {{"code", code}, {"message", message}}}}, rawId);
}

}  // namespace zu::client
