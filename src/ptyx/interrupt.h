#pragma once
// The user's interrupt and the requests to end or close (SIGINT, SIGTERM, SIGHUP here; the
// console's Ctrl+C, Ctrl+Break and close events on Windows) turned into the cancellation of
// a context for as long as the guard lives. interrupt_posix.cc: signal handlers and a self-pipe.

#include <optional>
#include <thread>

#include "base/context.h"
#include "base/self_pipe.h"

namespace zu::ptyx {

// The previous handling of the requests comes back when the guard is destroyed. Without a
// self-pipe nothing is caught and the requests keep their previous effect.
class InterruptCancels {
 public:
  explicit InterruptCancels(base::Context ctx);
  ~InterruptCancels();
  InterruptCancels(const InterruptCancels&) = delete;
  InterruptCancels& operator=(const InterruptCancels&) = delete;

 private:
  base::Context ctx_;
  std::optional<base::SelfPipe> pipe_;  // written by the handlers, read by the watcher
  std::thread watcher_;                 // joined by the destructor
};

}  // namespace zu::ptyx
