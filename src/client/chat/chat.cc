/*
 * Runs an interactive chat between a pair of file descriptors and the gateway. Run connects the
 * link, then reads lines and hands them to HandleLine, while the link's callbacks bring messages
 * to HandleGatewayMsg. The two sides meet in the waiting permission request and the set of
 * always-allowed tools, both guarded by mu_: HandleGatewayMsg stores a request, and the next line
 * typed answers it. Sending and printing happen outside that lock.
 */
#include "client/chat/chat.h"

#include "alerts/messages.h"
#include "base/fd_io.h"
#include "base/json.h"
#include "base/scope_guard.h"
#include "base/strings.h"
#include "client/chat/line_reader.h"
#include "protocol/envelope.h"
#include "protocol/payloads.h"
#include "protocol/types.h"

namespace zu::client {

// The client must be owned by a shared_ptr: Run takes a weak pointer to itself, and without an
// owner that pointer is empty and the callbacks do nothing.
std::shared_ptr<ChatClient> NewChatClient(ChatOptions opts) { return std::make_shared<ChatClient>(std::move(opts)); }

namespace {
constexpr std::string_view kReconnecting = "\n提示：与 vost-server 的连接已断开，正在重连…（会话保留）\n";
}  // namespace

base::Status ChatClient::Run() {
  // The link's threads may deliver a message while Run unwinds.
  std::weak_ptr<ChatClient> weak = weak_from_this();
  LinkOptions lo;
  lo.endpoint = {opts_.gatewayUrl, opts_.sessionId, opts_.token};
  lo.mode = std::string(protocol::mode::kChat);
  lo.redialLimit = opts_.redialLimit;
  lo.lastSeq = opts_.lastSeq;
  lo.replayOnConnect = opts_.replay;
  // The client owns the link and the link owns these callbacks, so a strong pointer here would
  // keep both alive for good.
  lo.onEnvelope = [weak](const protocol::Envelope& env) {
    if (auto self = weak.lock()) self->HandleGatewayMsg(env);
  };
  lo.onLost = [weak] {
    auto self = weak.lock();
    // A negative errOutput turns the notice off.
    if (self && self->opts_.errOutput >= 0) (void)base::WriteAll(self->opts_.errOutput, kReconnecting);
  };
  lo.onEnded = [weak](LinkEnd end) {
    auto self = weak.lock();
    if (self && self->opts_.onConnectionEnded) self->opts_.onConnectionEnded(end);
  };
  // Set before Connect, because a message delivered while connecting may already need link_ to
  // send a reply.
  link_ = std::make_shared<GatewayLink>(std::move(lo));
  if (auto st = link_->Connect(); !st) return st;
  // The connection ends on every way out of Run once it is dialled.
  const base::ScopeGuard closer([link = link_] { link->Stop(1000, "chat exit"); });

  Print("Connected to Claude (session=" + opts_.sessionId + "). Commands: /cancel, /exit\n> ");

  LineReader reader(opts_.input);
  for (;;) {
    auto line = reader.Next();
    // Next has three outcomes: an error, no line at the end of the input, which ends the chat
    // normally, and a line, which may be empty.
    if (!line) return std::unexpected(line.error());
    if (!*line) return {};
    if (HandleLine(base::TrimSpace(**line))) return {};
  }
}

// Returns true only when the chat is to end.
bool ChatClient::HandleLine(std::string_view line) {
  std::string callId;
  bool allow = false;
  // The chat's own commands keep their meaning while a permission waits: the request is
  // denied first, then the command runs.
  const bool command = line == "/exit" || line == "/quit" || line == "/cancel";
  {
    std::lock_guard lock(mu_);
    if (!permCall_.empty()) {
      // Any other line is the answer, whatever it says.
      std::string answer = command ? std::string() : base::ToLower(line);
      // "yes" in any letter case allows, while an empty line or a word such as "ok" denies. For a
      // command the answer is empty, which gives the denial.
      allow = answer == "y" || answer == "yes";
      if (answer == "a" || answer == "always") {
        // Remembered by tool name alone, so later requests of this tool are allowed whatever their
        // input. It has to come before permTool_ is cleared.
        alwaysSet_[permTool_] = true;
        allow = true;
      }
      // Taking the identifier out ends the wait: the request is answered once, and the next line
      // is a prompt again.
      callId = std::exchange(permCall_, std::string());
      permTool_.clear();
    }
  }
  if (!callId.empty()) {
    protocol::PermissionResponsePayload response;
    response.callId = std::move(callId);
    response.decision = std::string(allow ? protocol::decision::kAllow : protocol::decision::kDeny);
    Send(protocol::msg::kPermissionResponse, response);
    // An answer is used up here and not sent on as a prompt.
    if (!command) return false;
  }
  if (line.empty()) {
    Print("> ");
  } else if (line == "/exit" || line == "/quit") {
    Print("Goodbye.\n");
    return true;
  } else if (line == "/cancel") {
    protocol::CancelPayload cancel;
    cancel.reason = "user /cancel";
    Send(protocol::msg::kCancel, cancel);
    Print("\n> ");
  } else {
    protocol::UserPromptPayload prompt;
    prompt.text = std::string(line);
    // No new "> " is printed here; it comes back when the gateway reports the idle status.
    Send(protocol::msg::kUserPrompt, prompt);
  }
  return false;
}

void ChatClient::HandleGatewayMsg(const protocol::Envelope& env) {
  const std::string& type = env.type;
  if (type == protocol::msg::kSessionStatus) {
    auto status = protocol::DecodePayload<protocol::SessionStatusPayload>(env.payload);
    if (!status) return;
    if (!status->code.empty()) {
      // A code goes before the detail, which is not shown when a code is given, even if the code
      // has no message.
      std::string message = alerts::Message(status->code, status->params);
      if (!message.empty()) Print("\n⚠ " + FromGateway(message) + "\n");
    } else if (status->status == protocol::status::kError && !status->detail.empty()) {
      Print("\n[vost-server] " + FromGateway(status->detail) + "\n");
    }
    if (status->status == protocol::status::kIdle) Print("\n> ");
  } else if (type == protocol::msg::kThinkingDelta || type == protocol::msg::kAssistantDelta) {
    auto delta = protocol::DecodePayload<protocol::DeltaPayload>(env.payload);
    if (!delta || delta->delta.empty()) return;
    const std::string text = FromGateway(delta->delta);
    if (type == protocol::msg::kThinkingDelta) {
      // The dim codes are put around the text after FromGateway, so the filter sees only what the
      // gateway sent.
      Print(opts_.dimThinking ? "\x1b[2m" + text + "\x1b[0m" : text);
    } else {
      Print(text);
    }
  } else if (type == protocol::msg::kPermissionRequest) {
    auto request = protocol::DecodePayload<protocol::PermissionRequestPayload>(env.payload);
    if (!request) return;
    bool always;
    {
      std::lock_guard lock(mu_);
      // The check and the store share one lock, so HandleLine cannot see a call identifier paired
      // with another request's tool.
      always = alwaysSet_.contains(request->tool);
      if (!always) {
        // A request still waiting is replaced and stays unanswered.
        permCall_ = request->callId;
        permTool_ = request->tool;
      }
    }
    if (always) {
      protocol::PermissionResponsePayload response;
      response.callId = request->callId;
      response.decision = std::string(protocol::decision::kAllow);
      Send(protocol::msg::kPermissionResponse, response);
      return;
    }
    // Asked only after the request is stored, so even a very quick answer finds it waiting.
    Print("\n[Permission: " + FromGateway(request->tool) + "] " + base::DumpHtmlEscaped(request->input) +
          "\nAllow? [y] allow / [n] deny / [a] always: ");
  }
}

std::string ChatClient::FromGateway(std::string_view text) {
  return opts_.terminalOutput ? screen_.Filter(text) : std::string(text);
}

// A failed write is ignored and does not end the chat.
void ChatClient::Print(std::string_view text) { (void)base::WriteAll(opts_.output, text); }

// Uses link_, which Run sets, so it must not be called before then.
template <class Payload>
void ChatClient::Send(std::string_view type, const Payload& payload) {
  // What the user sends while the connection is down goes out once it is back.
  (void)link_->SendOrQueue(type, protocol::ToJson(payload));
}

}  // namespace zu::client
