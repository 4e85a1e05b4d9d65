#include "cmd/zu/interrupt.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace zu::cmd {
namespace {

// The handler may only do async-signal-safe work: it writes one byte to the pipe of the
// guard in force and leaves everything else to the watcher thread.
std::atomic<int> gWakeFd{-1};
struct sigaction gOld[3];
constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};

void OnSignal(int) {
  const int saved = errno;
  const int fd = gWakeFd.load();
  if (fd >= 0) {
    const char b = 's';
    (void)!write(fd, &b, 1);
  }
  errno = saved;
}

}  // namespace

InterruptCancels::InterruptCancels(base::Context ctx) : ctx_(std::move(ctx)) {
  if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
  gWakeFd.store(pipe_[1]);
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &sa, &gOld[i]);
  const int readFd = pipe_[0];
  watcher_ = std::thread([this, readFd] {
    pollfd p{readFd, POLLIN, 0};
    while (true) {
      if (poll(&p, 1, -1) < 0 && errno == EINTR) continue;
      char buf[16];
      const ssize_t n = read(readFd, buf, sizeof buf);
      if (n <= 0) continue;
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] == 'q') return;  // the destructor's stop byte
      }
      ctx_.Cancel();
    }
  });
}

InterruptCancels::~InterruptCancels() {
  if (pipe_[0] < 0) return;
  for (int i = 0; i < 3; ++i) sigaction(kSignals[i], &gOld[i], nullptr);
  gWakeFd.store(-1);
  const char stop = 'q';
  (void)!write(pipe_[1], &stop, 1);
  if (watcher_.joinable()) watcher_.join();
  close(pipe_[0]);
  close(pipe_[1]);
}

}  // namespace zu::cmd
