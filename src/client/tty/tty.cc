#include "client/tty/tty.h"

#include <array>
#include <chrono>

#include "alerts/messages.h"
#include "base/fd_io.h"
#include "base/strings.h"
#include "client/common/send_envelope.h"
#include "client/tty/utf8_tail.h"
#include "gateway/dial.h"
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

base::Status TtyClient::Run() {
  auto dialed = gateway::DialClient({opts_.gatewayUrl, opts_.sessionId, opts_.token}, protocol::mode::kTty);
  if (!dialed) return std::unexpected(dialed.error());
  conn_ = *dialed;

  auto [fd, known] = ResolveTerminalFd(opts_.input, opts_.stdinFd);
  if (known && ptyx::IsTerminal(fd)) {
    // A terminal that refuses raw mode is used as it is, without the resize watcher.
    if (auto raw = ptyx::RawModeGuard::Enable(fd)) {
      rawMode_.emplace(std::move(*raw));
      rescue_ = std::make_unique<ptyx::TerminalRescue>([this] { RestoreModes(); });
    }
  }

  // The connection may outlive this client by a moment (its read task ends on its own), so
  // the handlers hold the client only while they run.
  std::weak_ptr<TtyClient> weak = weak_from_this();
  conn_->OnMessage([weak](const std::string& text) {
    if (auto self = weak.lock()) self->HandleGatewayMsg(text);
  });
  conn_->OnClose([weak] {
    if (auto self = weak.lock()) self->Finish();
  });
  conn_->StartReadLoop();

  auto [cols, rows] = CurrentSize(fd, known);
  SendEnvelope(protocol::msg::kPtyResize, protocol::PtyResizePayload{cols, rows});
  auto stopWatcher = StartResizeWatcher(fd, known);
  auto stopPump = StartInputPump();

  doneCh_.Wait();

  (void)conn_->Close(1000, "tty client finished");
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

void TtyClient::Finish() { doneCh_.Fire(); }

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
      SendEnvelope(protocol::msg::kPtyResize, protocol::PtyResizePayload{now.first, now.second});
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
  // The gateway speaks JSON text: bytes that are not UTF-8 travel as U+FFFD.
  SendEnvelope(protocol::msg::kPtyInput, protocol::PtyDataPayload{base::ToValidUtf8(bytes)});
}

void TtyClient::HandleGatewayMsg(const std::string& text) {
  auto env = protocol::ParseEnvelope(text);
  if (!env) return;
  if (env->type == protocol::msg::kPtyOutput) {
    auto payload = protocol::DecodePayload<protocol::PtyDataPayload>(env->payload);
    if (!payload || payload->data.empty() || opts_.output < 0) return;
    (void)base::WriteAll(opts_.output, payload->data);
    return;
  }
  if (env->type != protocol::msg::kSessionStatus) return;
  auto status = protocol::DecodePayload<protocol::SessionStatusPayload>(env->payload);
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

template <class Payload>
void TtyClient::SendEnvelope(std::string_view type, const Payload& payload) {
  client::SendEnvelope(conn_, seq_, opts_.sessionId, type, payload);
}

}  // namespace zu::client
