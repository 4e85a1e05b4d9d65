#include "client/tty/terminal_rescue.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <utility>

namespace zu::client {
namespace {

// One self-pipe for the life of the process: the handler only writes the signal number
// into it, and a pipe that is never closed cannot be swapped under a handler that is still
// running on another thread while the dispositions are being put back.
int gPipe[2] = {-1, -1};
std::atomic<int> gWriteEnd{-1};
std::atomic<bool> gCatching{false};

void OnSignal(int sig) {
  int saved = errno;
  int fd = gWriteEnd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] ssize_t n = ::write(fd, &b, 1);
  }
  errno = saved;
}

bool OpenPipe() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(gPipe, O_CLOEXEC) != 0) return;
    // A full pipe must not block the handler; one pending byte is enough to act on.
    ::fcntl(gPipe[1], F_SETFL, O_NONBLOCK);
    ::fcntl(gPipe[0], F_SETFL, O_NONBLOCK);
    gWriteEnd.store(gPipe[1]);
  });
  return gPipe[0] >= 0;
}

void DrainPipe() {
  unsigned char buf[64];
  while (::read(gPipe[0], buf, sizeof buf) > 0) {
  }
}

// Byte written by the destructor to wake the watcher; no signal has number 0.
constexpr unsigned char kStop = 0;

}  // namespace

TerminalRescue::TerminalRescue(std::function<void()> restore) : restore_(std::move(restore)) {
  if (!OpenPipe() || gCatching.exchange(true)) return;
  catching_ = true;
  // Bytes left from an earlier instance's last moments belong to nobody now.
  DrainPipe();
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  // A signal the process was told to ignore (nohup) stays ignored.
  for (auto [sig, old] : {std::pair{SIGTERM, &oldTerm_}, std::pair{SIGHUP, &oldHup_}}) {
    ::sigaction(sig, nullptr, old);
    if (old->sa_handler != SIG_IGN) ::sigaction(sig, &sa, nullptr);
  }
  watcher_ = std::thread([this] { Watch(); });
}

TerminalRescue::~TerminalRescue() {
  if (!catching_) return;
  ::sigaction(SIGTERM, &oldTerm_, nullptr);
  ::sigaction(SIGHUP, &oldHup_, nullptr);
  unsigned char b = kStop;
  while (::write(gPipe[1], &b, 1) < 0 && errno == EINTR) {
  }
  // Joined: the watcher refers to this object and ends as soon as it reads the stop byte.
  watcher_.join();
  gCatching.store(false);
}

void TerminalRescue::RestoreOnce() {
  int expected = 0;
  if (state_.compare_exchange_strong(expected, 1)) {
    restore_();
    state_.store(2);
    state_.notify_all();
    return;
  }
  // The other path is restoring right now; returning early would let the caller (or the
  // dying process) race it on the terminal.
  while (expected != 2) {
    state_.wait(expected);
    expected = state_.load();
  }
}

void TerminalRescue::Watch() {
  for (;;) {
    pollfd p{gPipe[0], POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    unsigned char b = kStop;
    ssize_t n = ::read(gPipe[0], &b, 1);
    if (n <= 0) continue;
    if (b == kStop) return;
    RestoreOnce();
    // End the way the sender asked: the default action of the same signal, so the parent
    // sees "killed by SIGTERM" rather than an ordinary exit.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(b, &dfl, nullptr);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, b);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(b);
  }
}

}  // namespace zu::client
