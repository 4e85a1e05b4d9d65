#pragma once
// The terminal client: a raw pass-through between the user's terminal and the remote
// agent's pseudo-terminal. Keys go out as "pty_input", the remote screen comes back as
// "pty_output", the window size follows as "pty_resize", and Ctrl+] detaches.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "client/common/gateway_link.h"
#include "protocol/envelope.h"
#include "ptyx/terminal.h"

namespace zu::ptyx {
class KeyInput;
class TerminalRescue;
}  // namespace zu::ptyx

namespace zu::client {

struct TtyOptions {
  std::string gatewayUrl;  // the session's WebSocket base URL
  std::string sessionId;   // also put into every envelope
  std::string token;       // the client's bearer token; blanks around it are ignored
  int input = 0;           // key input; 0 is the process's standard input
  int output = 1;          // terminal output; -1 = none
  int stdinFd = -1;        // terminal to put in raw mode when Input is not standard input; -1 = none
  int cols = 0;            // fixed size, used only when both Cols and Rows are positive
  int rows = 0;
  base::LogFn logFn;  // accepted; the terminal client logs nothing
  int errOutput = 2;  // where the one line about a lost connection goes; -1 = none
  // Returning to a session: ask the gateway to replay what came after `lastSeq`.
  bool replay = false;
  int64_t lastSeq = 0;
  std::chrono::milliseconds redialLimit = RedialLimit();
};

class TtyClient : public std::enable_shared_from_this<TtyClient> {
 public:
  explicit TtyClient(TtyOptions options);
  ~TtyClient();
  TtyClient(const TtyClient&) = delete;
  TtyClient& operator=(const TtyClient&) = delete;

  // Runs the whole front-end. Fails only when the URL cannot be built or the connection
  // cannot be made (the dial error unchanged, so a HandshakeError stays findable); every
  // later end, including a lost connection, is a normal return with the terminal restored.
  base::Status Run();
  // The user left with Ctrl+]; the remote session is to be kept.
  bool Detached() const { return detached_.load(); }
  // The gateway reported the session closed.
  bool Exited() const { return remoteExit_.load(); }
  // What ended the client when it was its connection (closed by the gateway, or not
  // restored); kNone for every other way out.
  LinkEnd ConnectionEnd() const;
  // The highest sequence number received from the gateway, to return to the session later.
  int64_t LastSeq() const;

 private:
  friend struct TtyClientTestPeer;

  void HandleGatewayMsg(const protocol::Envelope& env);
  // Fires the done signal; the first caller's `cause` is kept.
  void Finish(LinkEnd cause = LinkEnd::kNone);
  std::shared_ptr<GatewayLink> NewLink();
  void ShowReconnecting();
  // Puts back the terminal's modes and writes the reset sequence, once, whether the end of
  // Run or a request to end the process comes first.
  void RestoreTerminal();
  void RestoreModes();
  std::pair<int, int> CurrentSize(int fd, bool known) const;
  std::function<void()> StartResizeWatcher(int fd, bool known);
  std::function<void()> StartInputPump();
  void InputPump(const ptyx::KeyInput& input);
  void SendInput(std::string_view bytes);
  void SendSize(std::pair<int, int> size);

  TtyOptions opts_;
  std::shared_ptr<GatewayLink> link_;
  int termFd_ = -1;  // the terminal behind the key input, when termKnown_
  bool termKnown_ = false;
  base::Signal doneCh_;  // fires once, for the first way out
  mutable std::mutex endMu_;
  bool ended_ = false;                         // guarded by endMu_
  LinkEnd connectionEnd_ = LinkEnd::kNone;     // guarded by endMu_; the cause when it came first
  std::optional<ptyx::RawModeGuard> rawMode_;  // while raw mode is on; restored through rescue_
  std::unique_ptr<ptyx::TerminalRescue> rescue_;
  std::atomic<bool> detached_{false};
  std::atomic<bool> remoteExit_{false};
  std::mutex alertMu_;
  std::string alert_;  // guarded by alertMu
  std::thread watcher_;
  std::thread pump_;
};

// A client holding the options and an unfired done signal; nothing else is set up.
std::shared_ptr<TtyClient> NewTtyClient(TtyOptions opts);

// The terminal behind the key input: standard input itself (fd 0, also when it is closed),
// else StdinFD when set. Second: whether a terminal was named at all.
std::pair<int, bool> ResolveTerminalFd(int input, int stdinFd);

}  // namespace zu::client
