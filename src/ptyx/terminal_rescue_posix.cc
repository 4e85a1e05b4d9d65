#include <poll.h>
#include <pthread.h>
#include <signal.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "base/self_pipe.h"
#include "ptyx/terminal_rescue.h"

namespace zu::ptyx {
namespace {

// One self-pipe for the life of the process: the handler only writes the signal number
// into it, and a pipe that is never closed cannot be swapped under a handler that is still
// running on another thread while the dispositions are being put back.
std::atomic<const base::SelfPipe*> gPipe{nullptr};
std::atomic<bool> gCatching{false};
// The dispositions in force before the instance that catches; only that one touches them.
struct sigaction gOldTerm {};
struct sigaction gOldHup {};

// Byte written by the destructor to wake the watcher; no signal has number 0.
constexpr char kStop = 0;

void OnSignal(int sig) {
  if (const base::SelfPipe* pipe = gPipe.load(std::memory_order_relaxed)) pipe->Notify(static_cast<char>(sig));
}

const base::SelfPipe* OpenPipe() {
  static const base::SelfPipe* const kPipe = [] {
    auto created = base::SelfPipe::Create();
    // Deliberately never freed (see gPipe).
    const base::SelfPipe* pipe = created ? std::make_unique<base::SelfPipe>(std::move(*created)).release() : nullptr;
    gPipe.store(pipe);
    return pipe;
  }();
  return kPipe;
}

}  // namespace

TerminalRescue::TerminalRescue(std::function<void()> restore) : restore_(std::move(restore)) {
  const base::SelfPipe* pipe = OpenPipe();
  if (pipe == nullptr || gCatching.exchange(true)) return;
  catching_ = true;
  // Bytes left from an earlier instance's last moments belong to nobody now.
  (void)pipe->Drain();
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  // A signal the process was told to ignore (nohup) stays ignored.
  for (auto [sig, old] : {std::pair{SIGTERM, &gOldTerm}, std::pair{SIGHUP, &gOldHup}}) {
    ::sigaction(sig, nullptr, old);
    if (old->sa_handler != SIG_IGN) ::sigaction(sig, &sa, nullptr);
  }
  watcher_ = std::thread([this] { Watch(); });
}

TerminalRescue::~TerminalRescue() {
  if (!catching_) return;
  ::sigaction(SIGTERM, &gOldTerm, nullptr);
  ::sigaction(SIGHUP, &gOldHup, nullptr);
  gPipe.load()->Notify(kStop);
  // Joined: the watcher refers to this object and ends as soon as it reads the stop byte.
  watcher_.join();
  gCatching.store(false);
}

void TerminalRescue::Watch() {
  const base::SelfPipe& pipe = *gPipe.load();
  for (;;) {
    pollfd p{pipe.ReadFd(), POLLIN, 0};
    if (::poll(&p, 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (const char b : pipe.Drain()) {
      if (b == kStop) return;
      const int sig = static_cast<unsigned char>(b);
      RestoreOnce();
      // End the way the sender asked: the default action of the same signal, so the parent
      // sees "killed by SIGTERM" rather than an ordinary exit.
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      ::sigaction(sig, &dfl, nullptr);
      sigset_t set;
      sigemptyset(&set);
      sigaddset(&set, sig);
      ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
      ::raise(sig);
    }
  }
}

}  // namespace zu::ptyx
