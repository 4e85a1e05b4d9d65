// The IDE side of the adapter: input lines, the methods, the IDE's answers to our requests
// and the lines written back.

#include "client/acp/acp_adapter.h"

#include <algorithm>
#include <span>
#include <utility>
#include <vector>

#include "base/scope_guard.h"
#include "base/strings.h"
#include "client/acp/params.h"
#include "protocol/payloads.h"
#include "protocol/types.h"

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

bool Flag(const Json& obj, std::initializer_list<const char*> path) {
  const Json* at = &obj;
  for (const char* key : path) {
    if (!at->is_object()) return false;
    auto it = at->find(key);
    if (it == at->end()) return false;
    at = &*it;
  }
  return at->is_boolean() && at->get<bool>();
}

Json AuthMethods(bool terminal) {
  // zu signs in with a device code shown in a terminal. Any IDE can say so and, once the
  // user has done it, call "authenticate" to go on; one that runs agents in its own terminal
  // is also offered "zu acp --login" there.
  Json methods = Json::array({Json{{"id", "zu-login"},
                                   {"name", "zu login"},
                                   {"description", "Run `zu login` in a terminal to sign in, then try again."}}});
  if (terminal) {
    methods.push_back(Json{{"id", "zu-login-terminal"},
                           {"name", "Sign in with zu"},
                           {"description", "Opens zu's sign-in in a terminal: scan the QR code with WeChat."},
                           {"type", "terminal"},
                           {"args", Json::array({"--login"})}});
  }
  return methods;
}

Json InitializeResult(bool terminalAuth) {
  return Json{
      {"protocolVersion", 1},
      {"agentCapabilities",
       {{"loadSession", true},
        {"promptCapabilities", {{"image", false}, {"audio", false}, {"embeddedContext", true}}},
        {"sessionCapabilities", {{"list", Json::object()}, {"close", Json::object()}}}}},
      {"agentInfo", {{"name", "zu"}, {"version", kAgentVersion}}},
      {"authMethods", AuthMethods(terminalAuth)},
  };
}

}  // namespace

std::string ExtractPromptText(const std::optional<Json>& params) {
  auto prompt = ParseAcpPrompt(params);
  return prompt ? prompt->text : "";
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
    stopped_ = true;
    for (auto& [key, read] : pendingReads_) read->answered = true;
    pendingReads_.clear();
  }
  readAnswered_.notify_all();
  timers_.Stop();
  for (auto& [id, s] : sessions) {
    std::shared_ptr<AcpGatewayConn> c;
    std::shared_ptr<AcpRunner> r;
    {
      std::lock_guard lock(mu_);
      c = std::move(s->conn);
      r = std::move(s->runner);
      // Whatever is still open stays open in the history: its end is not known.
      s->stopping = true;
    }
    // The close handler runs inside Close and fails an open turn with "connection closed".
    if (c) (void)c->Close(1000, "acp stopped");
    if (r) r->Stop();
    // Every session stays on the gateway, loadable until it is closed or expires.
    SaveProgress(s);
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
    HandleInitialize(id, env->params);
  } else if (method == "authenticate") {
    HandleAuthenticate(id);
  } else if (method == "session/new") {
    HandleNewSession(id, env->params);
  } else if (method == "session/load") {
    HandleLoadSession(id, env->params);
  } else if (method == "session/list") {
    HandleListSessions(id, env->params);
  } else if (method == "session/close") {
    HandleCloseSession(id, env->params);
  } else if (method == "session/prompt") {
    HandlePrompt(id, env->params);
  } else if (method == "session/cancel") {
    HandleCancel(id, env->params);
  } else {
    WriteRpcError(id, kJsonRpcMethodNotFound, "Method not found: " + method);
  }
}

void AcpAdapter::HandleInitialize(const std::string& rawId, const std::optional<Json>& params) {
  const Json caps = params && params->contains("clientCapabilities") ? (*params)["clientCapabilities"] : Json();
  {
    std::lock_guard lock(mu_);
    ideReadsFiles_ = Flag(caps, {"fs", "readTextFile"});
  }
  // A terminal method only for an IDE that says it can run one.
  WriteRpcResult(rawId, InitializeResult(Flag(caps, {"auth", "terminal"})));
}

void AcpAdapter::HandleAuthenticate(const std::string& rawId) {
  // Whichever method the IDE names, the sign-in is the one zu login saved.
  if (auto st = opts_.sessions->Authenticate(); !st) {
    WriteRpcError(rawId, kAcpServerError, st.error().Text());
    return;
  }
  WriteRpcResult(rawId, Json::object());
}

void AcpAdapter::HandleIdeResponse(const std::string& rawId, const std::optional<Json>& result,
                                   const std::optional<JsonRpcError>& error) {
  const std::string key = NormalizeJsonIdKey(rawId);
  PendingPermission pending;
  SessionPtr s;
  {
    std::lock_guard lock(mu_);
    if (auto read = pendingReads_.find(key); read != pendingReads_.end()) {
      const Json* content = result && result->is_object() ? &*result : nullptr;
      auto text = content != nullptr ? content->find("content") : Json::const_iterator();
      if (!error && content != nullptr && text != content->end() && text->is_string()) {
        read->second->text = text->get<std::string>();
      }
      read->second->answered = true;
      pendingReads_.erase(read);
      readAnswered_.notify_all();
      return;
    }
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
    response.remember = d.remember;
    if (d.remember && response.decision == protocol::decision::kDeny) {
      std::lock_guard lock(mu_);
      s->deniedAlways.insert(pending.operation);
    }
  }
  SendGateway(s, protocol::msg::kPermissionResponse, protocol::ToJson(response));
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
