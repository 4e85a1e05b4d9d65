// The IDE side of the adapter: input lines, the four methods, the gateway connection and
// the lines written back.

#include "client/acp/acp_adapter.h"

#include <algorithm>
#include <filesystem>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "protocol/envelope.h"
#include "protocol/payloads.h"
#include "protocol/types.h"
#include "runner/core/url.h"

namespace zu::client {
namespace {

using base::Json;

// A request line may carry a whole file as embedded context, hence the large ceiling; the
// buffer starts small because most lines are short.
constexpr size_t kInitialLineBuffer = 64 * 1024;
constexpr size_t kMaxLineBuffer = 16 * 1024 * 1024;
constexpr auto kDialTimeout = std::chrono::seconds(10);
constexpr std::string_view kAgentVersion = "0.2.0";

constexpr int64_t kServerError = -32000;
constexpr int64_t kPromptBusy = -32002;
constexpr int64_t kMethodNotFound = -32601;

const Json* stringMember(const std::optional<Json>& obj, const char* key) {
  if (!obj || !obj->is_object()) return nullptr;
  auto it = obj->find(key);
  if (it == obj->end() || !it->is_string()) return nullptr;
  return &*it;
}

Json initializeResult() {
  return Json{
      {"protocolVersion", 1},
      {"agentCapabilities",
       {{"loadSession", false},
        {"promptCapabilities", {{"image", false}, {"audio", false}, {"embeddedContext", true}}}}},
      {"agentInfo", {{"name", "zu"}, {"version", kAgentVersion}}},
  };
}

}  // namespace

std::string extractPromptText(const std::optional<Json>& params) {
  if (!params) return "";
  if (const Json* text = stringMember(params, "text")) return text->get<std::string>();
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

acpPermissionDecision parseAcpPermissionDecision(const std::optional<Json>& result) {
  if (!result || !result->is_object()) return {"deny", "invalid permission response"};
  if (const Json* decision = stringMember(result, "decision")) {
    const std::string& d = decision->get_ref<const std::string&>();
    if (d == protocol::decision::kAllow || d == protocol::decision::kDeny) {
      const Json* reason = stringMember(result, "reason");
      return {d, reason ? reason->get<std::string>() : ""};
    }
  }
  auto outcome = result->find("outcome");
  if (outcome != result->end() && outcome->is_object()) {
    const std::optional<Json> inner(*outcome);
    const Json* kind = stringMember(inner, "outcome");
    if (kind && *kind == "cancelled") return {"deny", "cancelled by user"};
    const Json* option = stringMember(inner, "optionId");
    if (kind && *kind == "selected" && option && option->get_ref<const std::string&>().starts_with("allow")) {
      return {"allow", ""};
    }
  }
  return {"deny", ""};
}

AcpAdapter::AcpAdapter(AcpOptions o) : opts(std::move(o)), in(opts.Input), out(opts.Output) {
  sessionID = opts.SessionID.empty() ? protocol::RandomID("acp", 6) : opts.SessionID;
}

AcpAdapter::~AcpAdapter() { Stop(); }

std::shared_ptr<AcpAdapter> NewAcpAdapter(AcpOptions opts) {
  if (!opts.Input) opts.Input = NewFdReader(0);
  if (!opts.Output) opts.Output = NewFdWriter(1);
  if (!opts.Dial) opts.Dial = DialGateway;
  if (!opts.StartRunner) opts.StartRunner = StartLocalRunner;
  return std::shared_ptr<AcpAdapter>(new AcpAdapter(std::move(opts)));
}

base::Status AcpAdapter::Run() {
  struct StopOnExit {
    AcpAdapter* adapter;
    ~StopOnExit() { adapter->Stop(); }
  } stopOnExit{this};

  std::string pending;
  pending.reserve(kInitialLineBuffer);
  std::vector<char> chunk(kInitialLineBuffer);
  size_t start = 0;       // first byte of the line being collected
  size_t searchFrom = 0;  // bytes before this hold no LF
  auto handleLine = [this](std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = base::TrimSpace(line);
    if (!line.empty()) handleStdioLine(line);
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
    auto n = in->Read(std::span(chunk.data(), room));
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
    std::lock_guard lock(mu);
    c = std::move(conn);
    r = std::move(localRunner);
  }
  // The close handler runs inside Close and fails an open turn with "connection closed".
  if (c) (void)c->Close(1000, "acp stopped");
  if (r) r->Stop();
}

void AcpAdapter::handleStdioLine(std::string_view line) {
  auto env = decodeJSONRPCLine(line);
  if (!env) return;
  const std::string method = env->method.value_or("");
  if (method.empty()) {
    if (env->id) handleIdeResponse(*env->id, env->result, env->error);
    return;
  }
  if (!env->id) {
    if (method == "session/cancel") handleCancel(env->params);
    return;
  }
  const std::string& id = *env->id;
  if (method == "initialize") {
    writeRPCResult(id, initializeResult());
  } else if (method == "session/new") {
    if (auto st = ensureConnected(); !st) {
      writeRPCError(id, kServerError, "Failed to connect to vost-server: " + st.error().Text());
      return;
    }
    std::string sid;
    {
      std::lock_guard lock(mu);
      sid = sessionID;
    }
    writeRPCResult(id, Json{{"sessionId", sid}});
  } else if (method == "session/prompt") {
    handlePrompt(id, env->params);
  } else if (method == "session/cancel") {
    handleCancel(env->params);
    writeRPCResult(id, Json::object());
  } else {
    writeRPCError(id, kMethodNotFound, "Method not found: " + method);
  }
}

void AcpAdapter::handlePrompt(const std::string& rawID, const std::optional<Json>& params) {
  if (auto st = ensureConnected(); !st) {
    writeRPCError(rawID, kServerError, "vost-server not connected: " + st.error().Text());
    return;
  }
  bool busy = false;
  bool lost = false;
  {
    std::lock_guard lock(mu);
    if (activePrompt) {
      busy = true;
    } else if (!conn || !conn->IsOpen()) {
      // The connection died after it was checked; its close handler may already have run and
      // would never answer a turn recorded now.
      lost = true;
    } else {
      activePrompt = activePromptTurn{rawID, false, connEpoch};
    }
  }
  if (busy) {
    writeRPCError(rawID, kPromptBusy, "A prompt turn is already active");
    return;
  }
  if (lost) {
    writeRPCError(rawID, kServerError, "connection closed");
    return;
  }
  protocol::UserPromptPayload prompt;
  prompt.text = extractPromptText(params);
  const Json* promptID = stringMember(params, "promptId");
  prompt.prompt_id = promptID && !promptID->get_ref<const std::string&>().empty() ? promptID->get<std::string>()
                                                                                  : protocol::RandomID("p", 6);
  sendGateway(protocol::msg::kUserPrompt, prompt);
}

base::Status AcpAdapter::ensureConnected() {
  std::string sid;
  std::shared_ptr<AcpRunner> oldRunner;
  {
    std::lock_guard lock(mu);
    if (conn && conn->IsOpen()) return {};
    sid = sessionID;
    oldRunner = std::move(localRunner);
  }
  if (oldRunner) oldRunner->Stop();

  if (opts.EnableRunner) {
    AcpRunnerSpec spec;
    spec.GatewayURL = opts.GatewayURL;
    spec.SessionID = sid;
    spec.Token = opts.RunnerToken.empty() ? opts.Token : opts.RunnerToken;
    spec.WorkspaceRoot = opts.WorkspaceRoot;
    if (spec.WorkspaceRoot.empty()) {
      std::error_code ec;
      std::filesystem::path cwd = std::filesystem::current_path(ec);
      if (!ec) spec.WorkspaceRoot = cwd.string();
    }
    spec.LogFn = opts.LogFn;
    auto started = opts.StartRunner(spec);
    if (!started) return std::unexpected(started.error());
    std::lock_guard lock(mu);
    localRunner = *started;
  }

  auto url = runner::BuildGatewayWSURL(opts.GatewayURL, sid, protocol::role::kClient,
                                       {{"mode", std::string(protocol::mode::kAcp)}});
  if (!url) return std::unexpected(url.error());
  auto dialed = opts.Dial(*url, runner::AuthHeaders(opts.Token), kDialTimeout);
  if (!dialed) return std::unexpected(dialed.error());
  std::shared_ptr<AcpGatewayConn> c = *dialed;

  // The handlers hold the adapter weakly: the connection may outlive it by a read or two.
  std::weak_ptr<AcpAdapter> weak = weak_from_this();
  uint64_t epoch = 0;
  {
    std::lock_guard lock(mu);
    epoch = ++connEpoch;
  }
  c->OnMessage([weak](const std::string& text) {
    if (auto self = weak.lock()) self->handleGatewayMsg(text);
  });
  c->OnClose([weak, epoch] {
    if (auto self = weak.lock()) self->handleConnClosed(epoch);
  });
  int64_t replayFrom = 0;
  {
    std::lock_guard lock(mu);
    conn = c;
    replayFrom = lastSeq;
  }
  c->StartReadLoop();
  if (replayFrom > 0) sendGateway(protocol::msg::kReplayRequest, protocol::ReplayRequestPayload{replayFrom});
  return {};
}

void AcpAdapter::handleConnClosed(uint64_t epoch) {
  std::optional<activePromptTurn> turn;
  {
    std::lock_guard lock(mu);
    // Close handlers may run late, after the next prompt already dialled again: a turn that
    // went out on the new connection is not this close's to fail.
    if (activePrompt && activePrompt->connEpoch == epoch) turn = std::exchange(activePrompt, std::nullopt);
  }
  if (turn) writeRPCError(turn->rpcID, kServerError, "connection closed");
}

void AcpAdapter::handleCancel(const std::optional<Json>& params) {
  protocol::CancelPayload cancel;
  const Json* reason = stringMember(params, "reason");
  cancel.reason = reason && !reason->get_ref<const std::string&>().empty() ? reason->get<std::string>()
                                                                           : "Cancelled by IDE";
  sendGateway(protocol::msg::kCancel, cancel);
  std::optional<activePromptTurn> turn;
  {
    std::lock_guard lock(mu);
    turn = std::exchange(activePrompt, std::nullopt);
  }
  if (turn) writeRPCResult(turn->rpcID, Json{{"stopReason", "cancelled"}});
}

void AcpAdapter::handleIdeResponse(const std::string& rawID, const std::optional<Json>& result,
                                   const std::optional<jsonRPCError>& error) {
  const std::string key = normalizeJSONIDKey(rawID);
  std::string callID;
  {
    std::lock_guard lock(mu);
    auto it = pendingPerms.find(key);
    if (it == pendingPerms.end()) return;
    callID = std::move(it->second);
    pendingPerms.erase(it);
  }
  protocol::PermissionResponsePayload response;
  response.call_id = callID;
  if (error) {
    response.decision = protocol::decision::kDeny;
    response.reason = error->message;
  } else {
    acpPermissionDecision d = parseAcpPermissionDecision(result);
    response.decision = std::move(d.decision);
    response.reason = std::move(d.reason);
  }
  sendGateway(protocol::msg::kPermissionResponse, response);
}

template <class Payload>
void AcpAdapter::sendGateway(std::string_view type, const Payload& payload) {
  std::shared_ptr<AcpGatewayConn> c;
  std::string sid;
  {
    std::lock_guard lock(mu);
    c = conn;
    sid = sessionID;
  }
  if (!c || !c->IsOpen()) return;
  const int64_t seq = ++outSeq;
  auto env = protocol::NewEnvelope(sid, seq, std::string(type), payload);
  if (!env) return;
  (void)c->SendText(protocol::EncodeEnvelope(*env));
}

void AcpAdapter::writeRPC(const Json& value, std::optional<std::string_view> rawID) {
  const std::string line = encodeRPCLine(value, rawID);
  std::lock_guard lock(writeMu);
  // Nobody is left to tell when the IDE's end of the pipe is gone.
  (void)out->Write(line);
}

void AcpAdapter::writeRPCResult(std::string_view rawID, Json result) {
  writeRPC(Json{{"jsonrpc", "2.0"}, {"result", std::move(result)}}, rawID);
}

void AcpAdapter::writeRPCError(std::string_view rawID, int64_t code, const std::string& message) {
  writeRPC(Json{{"jsonrpc", "2.0"}, {"error", {{"code", code}, {"message", message}}}}, rawID);
}

}  // namespace zu::client
