#include "client/tty/tty.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>

#include "alerts/messages.h"
#include "base/strings.h"
#include "client/common/fd_io.h"
#include "client/common/gateway_link.h"
#include "client/tty/terminal_rescue.h"
#include "client/tty/utf8_tail.h"
#include "protocol/envelope.h"
#include "protocol/payloads.h"
#include "protocol/types.h"

namespace zu::client {
namespace {

constexpr auto kResizePoll = std::chrono::milliseconds(250);
constexpr size_t kReadChunk = 1024;
constexpr char kDetachKey = 0x1D;  // Ctrl+]

// Undoes what the remote program may have switched on and not switched off: the
// alternate screen, bracketed paste, mouse reporting and a hidden cursor.
constexpr std::string_view kResetSequence = "\x1b[?1049l\x1b[?2004l\x1b[?1000l\x1b[?25h";
static_assert(kResetSequence.size() == 30);

}  // namespace

std::pair<int, bool> resolveTerminalFD(int input, int stdinFd) {
  if (input == STDIN_FILENO) return {STDIN_FILENO, true};
  if (stdinFd >= 0) return {stdinFd, true};
  return {-1, false};
}

TtyClient::TtyClient(TtyOptions options) : opts(std::move(options)) {}

TtyClient::~TtyClient() {
  // Run joins both threads on its way out; these only matter if Run never got that far.
  if (watcher.joinable()) watcher.join();
  if (pump.joinable()) pump.join();
}

std::shared_ptr<TtyClient> NewTtyClient(TtyOptions opts) { return std::make_shared<TtyClient>(std::move(opts)); }

base::Status TtyClient::Run() {
  auto dialed = DialGateway(opts.GatewayURL, opts.SessionID, opts.Token, protocol::mode::kTty);
  if (!dialed) return std::unexpected(dialed.error());
  conn = *dialed;

  auto [fd, known] = resolveTerminalFD(opts.Input, opts.StdinFD);
  if (known && ptyx::IsTerminal(fd)) {
    // A terminal that refuses raw mode is used as it is, without the resize watcher.
    if (auto state = ptyx::MakeRaw(fd)) {
      termState = *state;
      hasRaw = true;
      rescue = std::make_unique<TerminalRescue>([this, fd = fd] { restoreModes(fd); });
    }
  }

  // The connection may outlive this client by a moment (its read task ends on its own), so
  // the handlers hold the client only while they run.
  std::weak_ptr<TtyClient> weak = weak_from_this();
  conn->OnMessage([weak](const std::string& text) {
    if (auto self = weak.lock()) self->handleGatewayMsg(text);
  });
  conn->OnClose([weak] {
    if (auto self = weak.lock()) self->finish();
  });
  conn->StartReadLoop();

  auto [cols, rows] = currentSize(fd, known);
  sendEnvelope(protocol::msg::kPtyResize, protocol::PtyResizePayload{cols, rows});
  auto stopWatcher = startResizeWatcher(fd, known);
  auto stopPump = startInputPump();

  doneCh.Wait();

  (void)conn->Close(1000, "tty client finished");
  std::string shown;
  {
    std::lock_guard lock(alertMu);
    shown = alert;
  }
  // Raw mode is still on here, hence the explicit carriage returns.
  if (!shown.empty() && opts.Output >= 0) (void)WriteAll(opts.Output, "\r\n⚠ " + shown + "\r\n");
  stopWatcher();
  stopPump();
  restoreTerminal();
  return {};
}

void TtyClient::finish() { doneCh.Fire(); }

void TtyClient::restoreModes(int fd) {
  (void)ptyx::Restore(fd, &*termState);
  if (opts.Output >= 0) (void)WriteAll(opts.Output, kResetSequence);
}

void TtyClient::restoreTerminal() {
  if (!hasRaw || !termState) return;
  rescue->RestoreOnce();
  hasRaw = false;
  rescue.reset();
}

std::pair<int, int> TtyClient::currentSize(int fd, bool known) const {
  if (opts.Cols > 0 && opts.Rows > 0) return {opts.Cols, opts.Rows};
  if (opts.Output >= 0) {
    ptyx::WindowSize size = ptyx::GetSize(opts.Output);
    if (!size.err) return {size.cols, size.rows};
  }
  if (known) {
    ptyx::WindowSize size = ptyx::GetSize(fd);
    if (!size.err) return {size.cols, size.rows};
  }
  return {80, 24};
}

std::function<void()> TtyClient::startResizeWatcher(int fd, bool known) {
  // Without raw mode the size is sent once, by Run.
  if (!hasRaw) return [] {};
  std::pair<int, int> last = currentSize(fd, known);
  watcher = std::thread([this, fd, known, last]() mutable {
    while (!doneCh.WaitFor(kResizePoll)) {
      std::pair<int, int> now = currentSize(fd, known);
      if (now == last) continue;
      last = now;
      sendEnvelope(protocol::msg::kPtyResize, protocol::PtyResizePayload{now.first, now.second});
    }
  });
  // Joined: the watcher ends within one period of the done signal, which has fired by now.
  return [this] {
    if (watcher.joinable()) watcher.join();
  };
}

std::function<void()> TtyClient::startInputPump() {
  int wake[2];
  if (::pipe2(wake, O_CLOEXEC) != 0) {
    // Without a wake-up pipe the pump cannot be stopped: detached, it keeps the client alive
    // itself and ends with its input.
    pump = std::thread([self = shared_from_this()] { self->inputPump(-1); });
    return [this] { pump.detach(); };
  }
  pump = std::thread([this, readEnd = wake[0]] { inputPump(readEnd); });
  // Joined, not left blocked in its read: a pump still reading after Run returned would
  // swallow the user's next keys, which belong to the shell by then.
  return [this, wake0 = wake[0], wake1 = wake[1]] {
    unsigned char b = 0;
    while (::write(wake1, &b, 1) < 0 && errno == EINTR) {
    }
    pump.join();
    ::close(wake0);
    ::close(wake1);
  };
}

void TtyClient::inputPump(int wakeFd) {
  std::array<char, kReadChunk> buf;
  // Bytes of a character that the last read cut in two; sent with the rest of it.
  std::string carry;
  for (;;) {
    if (opts.Input < 0) break;
    std::array<pollfd, 2> fds{pollfd{opts.Input, POLLIN, 0}, pollfd{wakeFd, POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents != 0) return;  // Run is done with us
    if (fds[0].revents == 0) continue;
    ssize_t n = ::read(opts.Input, buf.data(), buf.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;  // end of input or a read error
    std::string_view got(buf.data(), static_cast<size_t>(n));
    if (size_t p = got.find(kDetachKey); p != std::string_view::npos) {
      // What was typed before Ctrl+] still goes out; what follows it in the same read is dropped.
      carry.append(got.substr(0, p));
      if (!carry.empty()) sendInput(carry);
      detached.store(true);
      carry.clear();
      break;
    }
    carry.append(got);
    size_t complete = CompleteUtf8Prefix(carry);
    if (complete > 0) sendInput(std::string_view(carry).substr(0, complete));
    carry.erase(0, complete);
  }
  if (!carry.empty()) sendInput(carry);
  finish();
}

void TtyClient::sendInput(std::string_view bytes) {
  // The gateway speaks JSON text: bytes that are not UTF-8 travel as U+FFFD.
  sendEnvelope(protocol::msg::kPtyInput, protocol::PtyDataPayload{base::ToValidUtf8(bytes)});
}

void TtyClient::handleGatewayMsg(const std::string& text) {
  auto env = protocol::ParseEnvelope(text);
  if (!env) return;
  if (env->type == protocol::msg::kPtyOutput) {
    auto payload = protocol::DecodePayload<protocol::PtyDataPayload>(env->payload);
    if (!payload || payload->data.empty() || opts.Output < 0) return;
    (void)WriteAll(opts.Output, payload->data);
    return;
  }
  if (env->type != protocol::msg::kSessionStatus) return;
  auto status = protocol::DecodePayload<protocol::SessionStatusPayload>(env->payload);
  if (!status) return;
  if (!status->code.empty()) {
    // Kept for the end: in the middle of a full-screen program it would be overdrawn at once.
    std::string message = alerts::Message(status->code, status->params);
    if (!message.empty()) {
      std::lock_guard lock(alertMu);
      alert = std::move(message);
    }
  }
  if (status->status == protocol::status::kClosed) {
    remoteExit.store(true);
    finish();
  } else if (status->status == protocol::status::kError && !status->detail.empty()) {
    if (opts.Output >= 0) (void)WriteAll(opts.Output, "\r\n[zu error] " + status->detail + "\r\n");
    finish();
  }
}

template <class Payload>
void TtyClient::sendEnvelope(std::string_view type, const Payload& payload) {
  SendEnvelope(conn, seq, opts.SessionID, type, payload);
}

}  // namespace zu::client
