#pragma once
// Turns SIGINT, SIGTERM and SIGHUP into the cancellation of a context for as long as the
// guard lives; the previous dispositions come back when it is destroyed.

#include <thread>

#include "base/context.h"

namespace zu::cmd {

class InterruptCancels {
 public:
  explicit InterruptCancels(base::Context ctx);
  ~InterruptCancels();
  InterruptCancels(const InterruptCancels&) = delete;
  InterruptCancels& operator=(const InterruptCancels&) = delete;

 private:
  base::Context ctx_;
  int pipe_[2] = {-1, -1};
  std::thread watcher_;  // joined by the destructor
};

}  // namespace zu::cmd
