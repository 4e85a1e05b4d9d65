#pragma once
// Cancellation context: a signal that fires when cancelled or when its deadline passes,
// inherited by children. Cheap to copy; all copies share one state.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/error.h"

namespace zu::base {

extern const Sentinel kCanceled;          // "context canceled"
extern const Sentinel kDeadlineExceeded;  // "context deadline exceeded"

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context that is never done.
  static Context Background();

  // A child that is done when this one is, or when `Cancel` is called on it.
  Context WithCancel() const;
  // A child that is also done at `deadline` (the earlier of its own and its parent's).
  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(Clock::duration timeout) const { return WithDeadline(Clock::now() + timeout); }

  // Cancels this context and its children. Idempotent.
  void Cancel() const;

  bool Done() const;
  // Why the context is done: kCanceled or kDeadlineExceeded; nullopt while live.
  std::optional<Error> Err() const;
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until done or until `timeout` has passed; true when done.
  bool WaitFor(Clock::duration timeout) const;
  // Blocks until done.
  void Wait() const;

  // Runs `fn` once when the context is done (at once if it already is). A passed deadline
  // is noticed by Done, Err and WaitFor, and its callbacks run then. The callback
  // runs on the cancelling thread; keep it short and never call back into the context.
  void OnDone(std::function<void()> fn) const;

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// A one-shot event many threads can wait on.
class Signal {
 public:
  // Returns true for the call that fired it.
  bool Fire();
  bool Fired() const;
  void Wait() const;
  // True when fired within `timeout`.
  bool WaitFor(std::chrono::steady_clock::duration timeout) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool fired_ = false;
};

}  // namespace zu::base
