#include "client/acp/timer_queue.h"

#include <condition_variable>
#include <map>
#include <utility>

namespace zu::client {

struct TimerQueue::State {
  std::mutex mu;  // guards due and stopped
  std::condition_variable cv;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> due;
  bool stopped = false;

  void Loop() {
    std::unique_lock lock(mu);
    while (!stopped) {
      if (due.empty()) {
        cv.wait(lock);
        continue;
      }
      auto first = due.begin();
      // A copy: the wait lets go of the lock, and a Stop meanwhile frees the entry.
      const std::chrono::steady_clock::time_point when = first->first;
      if (std::chrono::steady_clock::now() < when) {
        cv.wait_until(lock, when);
        continue;
      }
      std::function<void()> fn = std::move(first->second);
      due.erase(first);
      lock.unlock();
      // A function that throws must not end the thread the others wait on.
      try {
        fn();
      } catch (...) {
      }
      lock.lock();
    }
  }
};

TimerQueue::TimerQueue() : state_(std::make_shared<State>()) {}

TimerQueue::~TimerQueue() { Stop(); }

void TimerQueue::After(std::chrono::steady_clock::duration delay, std::function<void()> fn) {
  // Held while the thread starts, so a Stop meanwhile finds it and joins it.
  std::lock_guard threadLock(threadMu_);
  {
    std::lock_guard lock(state_->mu);
    if (state_->stopped) return;
    state_->due.emplace(std::chrono::steady_clock::now() + delay, std::move(fn));
  }
  state_->cv.notify_all();
  if (!timer_.joinable()) timer_ = std::thread([state = state_] { state->Loop(); });
}

void TimerQueue::Stop() {
  {
    std::lock_guard lock(state_->mu);
    state_->stopped = true;
    state_->due.clear();
  }
  state_->cv.notify_all();
  std::thread t;
  {
    std::lock_guard lock(threadMu_);
    t = std::move(timer_);
  }
  if (!t.joinable()) return;
  // Stopped from one of its own functions (the last owner of what holds the queue let go
  // there): the thread cannot join itself. It ends as soon as that function returns, and
  // touches nothing but the shared state it holds.
  if (t.get_id() == std::this_thread::get_id()) {
    t.detach();
  } else {
    t.join();
  }
}

}  // namespace zu::client
