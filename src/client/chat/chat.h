#pragma once
// The line chat client: one prompt per line, the agent's answer streamed back as text, its
// thinking dimmed, and tool permission requests answered with y, n or a.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/error.h"
#include "client/chat/terminal_text.h"
#include "client/common/gateway_link.h"
#include "protocol/envelope.h"

namespace zu::client {

struct ChatOptions {
  std::string gatewayUrl;  // the session's WebSocket base URL
  std::string sessionId;
  std::string token;  // the client's bearer token; blanks around it are ignored
  int input = 0;      // the user's lines
  int output = 1;
  int errOutput = 2;  // where the one line about a lost connection goes; -1 = none
  // Returning to a session: ask the gateway to replay what came after `lastSeq`.
  bool replay = false;
  int64_t lastSeq = 0;
  std::chrono::milliseconds redialLimit = RedialLimit();
  // Called once when the connection ends for good (closed by the gateway, or not restored);
  // the chat itself goes on until the user leaves, its lines going nowhere.
  std::function<void(LinkEnd)> onConnectionEnded;
  bool dimThinking = true;  // the agent's thinking in faint text; off where escapes are unwanted
  // The output is a terminal: the gateway's text loses every control sequence but colours.
  bool terminalOutput = false;
};

class ChatClient : public std::enable_shared_from_this<ChatClient> {
 public:
  explicit ChatClient(ChatOptions options) : opts_(std::move(options)) {}

  // Runs the chat until "/exit", "/quit" or the end of input. Fails when the URL cannot be
  // built or the connection cannot be made (the dial error unchanged), and on an input
  // read error or a line too long. The connection is closed on every way out after the dial.
  base::Status Run();
  // Its connection ended for good before the user left (kNone otherwise).
  LinkEnd ConnectionEnd() const { return link_ ? link_->End() : LinkEnd::kNone; }
  // The highest sequence number received from the gateway, to return to the session later.
  int64_t LastSeq() const { return link_ ? link_->LastSeq() : opts_.lastSeq; }

 private:
  // Acts on one trimmed input line; true when the user leaves.
  bool HandleLine(std::string_view line);
  void HandleGatewayMsg(const protocol::Envelope& env);
  void Print(std::string_view text);
  // The gateway's `text` as it may reach the output.
  std::string FromGateway(std::string_view text);
  template <class Payload>
  void Send(std::string_view type, const Payload& payload);

  ChatOptions opts_;
  std::shared_ptr<GatewayLink> link_;
  std::mutex mu_;
  std::string permCall_;                   // guarded by mu; empty = no permission waiting
  std::map<std::string, bool> alwaysSet_;  // guarded by mu; tools allowed for good
  std::string permTool_;                   // guarded by mu
  TerminalText screen_;                    // only on the thread that reads the gateway
};

// A client holding the options and an empty set of always-allowed tools.
std::shared_ptr<ChatClient> NewChatClient(ChatOptions opts);

}  // namespace zu::client
