#include <poll.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "ptyx/interrupt.h"

namespace zu::ptyx {
namespace {

// The handler may only do async-signal-safe work: it writes one byte to the pipe of the
// guard in force and leaves everything else to the watcher thread.
std::atomic<const base::SelfPipe*> gPipe{nullptr};
struct sigaction gOld[3];
constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
constexpr char kSignalled = 's';
constexpr char kStop = 'q';  // the destructor's byte

void OnSignal(int) {
  if (const base::SelfPipe* pipe = gPipe.load()) pipe->Notify(kSignalled);
}

}  // namespace

InterruptCancels::InterruptCancels(base::Context ctx) : ctx_(std::move(ctx)) {
  auto pipe = base::SelfPipe::Create();
  if (!pipe) return;
  pipe_.emplace(std::move(*pipe));
  gPipe.store(&*pipe_);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &gOld[i]);
  watcher_ = std::thread([this] {
    pollfd p{pipe_->ReadFd(), POLLIN, 0};
    while (true) {
      if (poll(&p, 1, -1) < 0 && errno == EINTR) continue;
      const std::string got = pipe_->Drain();
      if (got.find(kStop) != std::string::npos) return;
      if (!got.empty()) ctx_.Cancel();
    }
  });
}

InterruptCancels::~InterruptCancels() {
  if (!pipe_) return;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &gOld[i], nullptr);
  gPipe.store(nullptr);
  pipe_->Notify(kStop);
  if (watcher_.joinable()) watcher_.join();
}

}  // namespace zu::ptyx
