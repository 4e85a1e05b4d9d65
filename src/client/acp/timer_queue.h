#pragma once
// Functions run later, at their due time, on one thread of the queue's own: the adapter
// shows a running command's output at most so often, and output held back must still be
// shown when no more comes.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace zu::client {

class TimerQueue {
 public:
  TimerQueue();
  ~TimerQueue();
  TimerQueue(const TimerQueue&) = delete;
  TimerQueue& operator=(const TimerQueue&) = delete;

  // Runs `fn` on the queue's thread once `delay` has passed, unless Stop comes first.
  // Functions due at the same time run in the order they were given.
  void After(std::chrono::steady_clock::duration delay, std::function<void()> fn);
  // Drops what has not run and ends the thread. Safe to call more than once, and from a
  // function the queue runs.
  void Stop();

 private:
  struct State;
  // Shared with the thread, which may outlive the queue when Stop runs on it.
  std::shared_ptr<State> state_;
  std::mutex threadMu_;  // guards thread_
  std::thread timer_;    // started by the first After; joined by Stop
};

}  // namespace zu::client
