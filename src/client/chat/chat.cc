#include "client/chat/chat.h"

#include "alerts/messages.h"
#include "base/fd_io.h"
#include "base/json.h"
#include "base/scope_guard.h"
#include "base/strings.h"
#include "client/chat/line_reader.h"
#include "client/common/send_envelope.h"
#include "gateway/dial.h"
#include "protocol/envelope.h"
#include "protocol/payloads.h"
#include "protocol/types.h"
#include "ws/conn.h"

namespace zu::client {

std::shared_ptr<ChatClient> NewChatClient(ChatOptions opts) { return std::make_shared<ChatClient>(std::move(opts)); }

base::Status ChatClient::Run() {
  auto dialed = gateway::DialClient({opts_.gatewayUrl, opts_.sessionId, opts_.token}, protocol::mode::kChat);
  if (!dialed) return std::unexpected(dialed.error());
  conn_ = *dialed;
  // The connection ends on every way out of Run once it is dialled.
  const base::ScopeGuard closer([conn = conn_] { (void)conn->Close(1000, "chat exit"); });

  // The connection's read task may still deliver a message while Run unwinds.
  std::weak_ptr<ChatClient> weak = weak_from_this();
  conn_->OnMessage([weak](const std::string& text) {
    if (auto self = weak.lock()) self->HandleGatewayMsg(text);
  });
  conn_->StartReadLoop();

  Print("Connected to Claude (session=" + opts_.sessionId + "). Commands: /cancel, /exit\n> ");

  LineReader reader(opts_.input);
  for (;;) {
    auto line = reader.Next();
    if (!line) return std::unexpected(line.error());
    if (!*line) return {};
    if (HandleLine(base::TrimSpace(**line))) return {};
  }
}

bool ChatClient::HandleLine(std::string_view line) {
  std::string callId;
  bool allow = false;
  {
    std::lock_guard lock(mu_);
    if (!permCall_.empty()) {
      // A waiting permission takes the next line as its answer, whatever it says.
      std::string answer = base::ToLower(line);
      allow = answer == "y" || answer == "yes";
      if (answer == "a" || answer == "always") {
        alwaysSet_[permTool_] = true;
        allow = true;
      }
      callId = std::exchange(permCall_, std::string());
      permTool_.clear();
    }
  }
  if (!callId.empty()) {
    protocol::PermissionResponsePayload response;
    response.callId = std::move(callId);
    response.decision = std::string(allow ? protocol::decision::kAllow : protocol::decision::kDeny);
    Send(protocol::msg::kPermissionResponse, response);
    return false;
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
    Send(protocol::msg::kUserPrompt, prompt);
  }
  return false;
}

void ChatClient::HandleGatewayMsg(const std::string& text) {
  auto env = protocol::ParseEnvelope(text);
  if (!env) return;
  const std::string& type = env->type;
  if (type == protocol::msg::kSessionStatus) {
    auto status = protocol::DecodePayload<protocol::SessionStatusPayload>(env->payload);
    if (!status) return;
    if (!status->code.empty()) {
      std::string message = alerts::Message(status->code, status->params);
      if (!message.empty()) Print("\n⚠ " + message + "\n");
    } else if (status->status == protocol::status::kError && !status->detail.empty()) {
      Print("\n[vost-server] " + status->detail + "\n");
    }
    if (status->status == protocol::status::kIdle) Print("\n> ");
  } else if (type == protocol::msg::kThinkingDelta || type == protocol::msg::kAssistantDelta) {
    auto delta = protocol::DecodePayload<protocol::DeltaPayload>(env->payload);
    if (!delta || delta->delta.empty()) return;
    if (type == protocol::msg::kThinkingDelta) {
      Print(opts_.dimThinking ? "\x1b[2m" + delta->delta + "\x1b[0m" : delta->delta);
    } else {
      Print(delta->delta);
    }
  } else if (type == protocol::msg::kPermissionRequest) {
    auto request = protocol::DecodePayload<protocol::PermissionRequestPayload>(env->payload);
    if (!request) return;
    bool always;
    {
      std::lock_guard lock(mu_);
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
    Print("\n[Permission: " + request->tool + "] " + base::DumpHtmlEscaped(request->input) +
          "\nAllow? [y] allow / [n] deny / [a] always: ");
  }
}

void ChatClient::Print(std::string_view text) { (void)base::WriteAll(opts_.output, text); }

template <class Payload>
void ChatClient::Send(std::string_view type, const Payload& payload) {
  SendEnvelope(conn_, seq_, opts_.sessionId, type, payload);
}

}  // namespace zu::client
