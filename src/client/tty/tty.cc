#include "client/tty/tty.h"

#include <array>
#include <chrono>

#include "alerts/messages.h"
#include "base/fd_io.h"
#include "base/strings.h"
#include "client/tty/utf8_tail.h"
#include "protocol/envelope.h"
#include "protocol/payloads.h"
#include "protocol/types.h"
#include "ptyx/key_input.h"
#include "ptyx/terminal_rescue.h"

namespace zu::client {
namespace {

constexpr int kStdinFd = 0;
constexpr auto kResizePoll = std::chrono::milliseconds(250);
constexpr size_t kReadChunk = 1024;
constexpr char kDetachKey = 0x1D;  // Ctrl+]
// On a line of its own in the middle of the remote screen, raw mode or not.
constexpr std::string_view kReconnecting =
    "\r\n提示：与 vost-server 的连接已断开，正在重连…（Ctrl+] 离开，会话保留）\r\n";

// Undoes what the remote program may have switched on and not switched off: the
// alternate screen, bracketed paste, mouse reporting and a hidden cursor.
constexpr std::string_view kResetSequence = "\x1b[?1049l\x1b[?2004l\x1b[?1000l\x1b[?25h";
static_assert(kResetSequence.size() == 30);

}  // namespace

std::pair<int, bool> ResolveTerminalFd(int input, int stdinFd) {
  if (input == kStdinFd) return {kStdinFd, true};
  if (stdinFd >= 0) return {stdinFd, true};
  return {-1, false};
}

TtyClient::TtyClient(TtyOptions options) : opts_(std::move(options)) {}

TtyClient::~TtyClient() {
  // Run joins both threads on its way out; these only matter if Run never got that far.
  if (watcher_.joinable()) watcher_.join();
  if (pump_.joinable()) pump_.join();
}

std::shared_ptr<TtyClient> NewTtyClient(TtyOptions opts) { return std::make_shared<TtyClient>(std::move(opts)); }

std::shared_ptr<GatewayLink> TtyClient::NewLink() {
  // The link may outlive this client by a moment (its threads end on their own), so the
  // hooks hold the client only while they run.
  std::weak_ptr<TtyClient> weak = weak_from_this();
  LinkOptions lo;
  lo.endpoint = {opts_.gatewayUrl, opts_.sessionId, opts_.token};
  lo.mode = std::string(protocol::mode::kTty);
  lo.redialLimit = opts_.redialLimit;
  lo.lastSeq = opts_.lastSeq;
  lo.replayOnConnect = opts_.replay;
  lo.onEnvelope = [weak](const protocol::Envelope& env) {
    if (auto self = weak.lock()) self->HandleGatewayMsg(env);
  };
  lo.onLost = [weak] {
    if (auto self = weak.lock()) self->ShowReconnecting();
  };
  // The remote program redraws its screen on a size change; it also learns a size that
  // changed while the connection was down.
  lo.onReconnected = [weak] {
    if (auto self = weak.lock()) self->SendSize(self->CurrentSize(self->termFd_, self->termKnown_));
  };
  lo.onEnded = [weak](LinkEnd end) {
    if (auto self = weak.lock()) self->Finish(end);
  };
  return std::make_shared<GatewayLink>(std::move(lo));
}

base::Status TtyClient::Run() {
  std::tie(termFd_, termKnown_) = ResolveTerminalFd(opts_.input, opts_.stdinFd);
  link_ = NewLink();
  if (auto st = link_->Connect(); !st) return st;

  if (termKnown_ && ptyx::IsTerminal(termFd_)) {
    // A terminal that refuses raw mode is used as it is, without the resize watcher.
    if (auto raw = ptyx::RawModeGuard::Enable(termFd_)) {
      rawMode_.emplace(std::move(*raw));
      rescue_ = std::make_unique<ptyx::TerminalRescue>([this] { RestoreModes(); });
    }
  }

  SendSize(CurrentSize(termFd_, termKnown_));
  auto stopWatcher = StartResizeWatcher(termFd_, termKnown_);
  auto stopPump = StartInputPump();

  doneCh_.Wait();

  link_->Stop(1000, "tty client finished");
  std::string shown;
  {
    std::lock_guard lock(alertMu_);
    shown = alert_;
  }
  // Raw mode is still on here, hence the explicit carriage returns.
  if (!shown.empty() && opts_.output >= 0) (void)base::WriteAll(opts_.output, "\r\n⚠ " + shown + "\r\n");
  stopWatcher();
  stopPump();
  RestoreTerminal();
  return {};
}

void TtyClient::Finish(LinkEnd cause) {
  {
    std::lock_guard lock(endMu_);
    if (!ended_) {
      ended_ = true;
      connectionEnd_ = cause;
    }
  }
  doneCh_.Fire();
}

LinkEnd TtyClient::ConnectionEnd() const {
  std::lock_guard lock(endMu_);
  return connectionEnd_;
}

int64_t TtyClient::LastSeq() const { return link_ ? link_->LastSeq() : opts_.lastSeq; }

void TtyClient::ShowReconnecting() {
  if (opts_.errOutput >= 0) (void)base::WriteAll(opts_.errOutput, kReconnecting);
}

void TtyClient::RestoreModes() {
  (void)rawMode_->Restore();
  if (opts_.output >= 0) (void)base::WriteAll(opts_.output, kResetSequence);
}

void TtyClient::RestoreTerminal() {
  if (!rawMode_) return;
  rescue_->RestoreOnce();
  rescue_.reset();
  rawMode_.reset();
}

std::pair<int, int> TtyClient::CurrentSize(int fd, bool known) const {
  if (opts_.cols > 0 && opts_.rows > 0) return {opts_.cols, opts_.rows};
  if (opts_.output >= 0) {
    ptyx::WindowSize size = ptyx::GetSize(opts_.output);
    if (!size.err) return {size.cols, size.rows};
  }
  if (known) {
    ptyx::WindowSize size = ptyx::GetSize(fd);
    if (!size.err) return {size.cols, size.rows};
  }
  return {80, 24};
}

std::function<void()> TtyClient::StartResizeWatcher(int fd, bool known) {
  // Without raw mode the size is sent once, by Run.
  if (!rawMode_) return [] {};
  std::pair<int, int> last = CurrentSize(fd, known);
  watcher_ = std::thread([this, fd, known, last]() mutable {
    while (!doneCh_.WaitFor(kResizePoll)) {
      std::pair<int, int> now = CurrentSize(fd, known);
      if (now == last) continue;
      last = now;
      SendSize(now);
    }
  });
  // Joined: the watcher ends within one period of the done signal, which has fired by now.
  return [this] {
    if (watcher_.joinable()) watcher_.join();
  };
}

std::function<void()> TtyClient::StartInputPump() {
  auto input = std::make_shared<const ptyx::KeyInput>(opts_.input);
  if (!input->Stoppable()) {
    // A pump that cannot be woken cannot be stopped: detached, it keeps the client alive
    // itself and ends with its input.
    pump_ = std::thread([self = shared_from_this(), input] { self->InputPump(*input); });
    return [this] { pump_.detach(); };
  }
  pump_ = std::thread([this, input] { InputPump(*input); });
  // Joined, not left blocked in its read: a pump still reading after Run returned would
  // swallow the user's next keys, which belong to the shell by then.
  return [this, input] {
    input->Stop();
    pump_.join();
  };
}

void TtyClient::InputPump(const ptyx::KeyInput& input) {
  std::array<char, kReadChunk> buf;
  // Bytes of a character that the last read cut in two; sent with the rest of it.
  std::string carry;
  for (;;) {
    const std::optional<size_t> n = input.Read(buf);
    if (!n) return;      // Run is done with us
    if (*n == 0) break;  // end of input or a read error
    std::string_view got(buf.data(), *n);
    if (size_t p = got.find(kDetachKey); p != std::string_view::npos) {
      // What was typed before Ctrl+] still goes out; what follows it in the same read is dropped.
      carry.append(got.substr(0, p));
      if (!carry.empty()) SendInput(carry);
      detached_.store(true);
      carry.clear();
      break;
    }
    carry.append(got);
    size_t complete = CompleteUtf8Prefix(carry);
    if (complete > 0) SendInput(std::string_view(carry).substr(0, complete));
    carry.erase(0, complete);
  }
  if (!carry.empty()) SendInput(carry);
  Finish();
}

void TtyClient::SendInput(std::string_view bytes) {
  // The gateway speaks JSON text: bytes that are not UTF-8 travel as U+FFFD. Keys typed while
  // the connection is down wait for the next one.
  (void)link_->SendOrQueue(protocol::msg::kPtyInput,
                           protocol::ToJson(protocol::PtyDataPayload{base::ToValidUtf8(bytes)}));
}

void TtyClient::SendSize(std::pair<int, int> size) {
  (void)link_->Send(protocol::msg::kPtyResize, protocol::ToJson(protocol::PtyResizePayload{size.first, size.second}));
}

void TtyClient::HandleGatewayMsg(const protocol::Envelope& env) {
  if (env.type == protocol::msg::kPtyOutput) {
    auto payload = protocol::DecodePayload<protocol::PtyDataPayload>(env.payload);
    if (!payload || payload->data.empty() || opts_.output < 0) return;
    (void)base::WriteAll(opts_.output, payload->data);
    return;
  }
  if (env.type != protocol::msg::kSessionStatus) return;
  auto status = protocol::DecodePayload<protocol::SessionStatusPayload>(env.payload);
  if (!status) return;
  if (!status->code.empty()) {
    // Kept for the end: in the middle of a full-screen program it would be overdrawn at once.
    std::string message = alerts::Message(status->code, status->params);
    if (!message.empty()) {
      std::lock_guard lock(alertMu_);
      alert_ = std::move(message);
    }
  }
  if (status->status == protocol::status::kClosed) {
    remoteExit_.store(true);
    Finish();
  } else if (status->status == protocol::status::kError && !status->detail.empty()) {
    if (opts_.output >= 0) (void)base::WriteAll(opts_.output, "\r\n[zu error] " + status->detail + "\r\n");
    Finish();
  }
}

}  // namespace zu::client
