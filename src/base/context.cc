#include "base/context.h"

#include <algorithm>

namespace zu::base {

const Sentinel kCanceled{"context canceled"};
const Sentinel kDeadlineExceeded{"context deadline exceeded"};

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  const Sentinel* reason = nullptr;  // set once, when done by cancel or by parent
  std::optional<Clock::time_point> deadline;
  std::vector<std::weak_ptr<State>> children;
  std::vector<std::function<void()>> callbacks;
  bool never = false;  // Background

  // Marks done; returns the callbacks and children to notify outside the lock.
  void Finish(const Sentinel* why) {
    std::vector<std::function<void()>> cbs;
    std::vector<std::weak_ptr<State>> kids;
    {
      std::lock_guard lock(mu);
      if (reason != nullptr) return;
      reason = why;
      cbs.swap(callbacks);
      kids.swap(children);
    }
    cv.notify_all();
    for (auto& fn : cbs) fn();
    for (auto& weak : kids) {
      if (auto kid = weak.lock()) kid->Finish(why);
    }
  }

  // Deadlines fire lazily: whoever looks after the deadline turns it into "done".
  const Sentinel* Check() {
    std::optional<Clock::time_point> dl;
    {
      std::lock_guard lock(mu);
      if (reason != nullptr) return reason;
      dl = deadline;
    }
    if (dl && Clock::now() >= *dl) {
      Finish(&kDeadlineExceeded);
      std::lock_guard lock(mu);
      return reason;
    }
    return nullptr;
  }
};

Context Context::Background() {
  static const std::shared_ptr<State> kBg = [] {
    auto s = std::make_shared<State>();
    s->never = true;
    return s;
  }();
  return Context(kBg);
}

Context Context::WithCancel() const {
  auto child = std::make_shared<State>();
  {
    std::lock_guard lock(state_->mu);
    child->deadline = state_->deadline;
    if (state_->reason != nullptr) {
      child->reason = state_->reason;
    } else if (!state_->never) {
      state_->children.push_back(child);
    }
  }
  return Context(child);
}

Context Context::WithDeadline(Clock::time_point deadline) const {
  Context c = WithCancel();
  std::lock_guard lock(c.state_->mu);
  if (!c.state_->deadline || deadline < *c.state_->deadline) c.state_->deadline = deadline;
  return c;
}

void Context::Cancel() const {
  if (state_->never) return;
  state_->Finish(&kCanceled);
}

bool Context::Done() const { return state_->Check() != nullptr; }

std::optional<Error> Context::Err() const {
  const Sentinel* why = state_->Check();
  if (why == nullptr) return std::nullopt;
  return Error::From(*why);
}

std::optional<Context::Clock::time_point> Context::Deadline() const {
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

bool Context::WaitFor(Clock::duration timeout) const {
  const auto until = Clock::now() + timeout;
  std::unique_lock lock(state_->mu);
  while (state_->reason == nullptr) {
    auto wake = until;
    if (state_->deadline && *state_->deadline < wake) wake = *state_->deadline;
    if (state_->cv.wait_until(lock, wake) == std::cv_status::timeout) {
      if (state_->deadline && Clock::now() >= *state_->deadline) {
        lock.unlock();
        state_->Finish(&kDeadlineExceeded);
        return true;
      }
      if (Clock::now() >= until) return state_->reason != nullptr;
    }
  }
  return true;
}

void Context::Wait() const {
  while (!WaitFor(std::chrono::hours(24))) {
  }
}

void Context::OnDone(std::function<void()> fn) const {
  if (state_->Check() == nullptr) {
    std::unique_lock lock(state_->mu);
    if (state_->reason == nullptr) {
      state_->callbacks.push_back(std::move(fn));
      return;
    }
  }
  fn();
}

bool Signal::Fire() {
  {
    std::lock_guard lock(mu_);
    if (fired_) return false;
    fired_ = true;
  }
  cv_.notify_all();
  return true;
}

bool Signal::Fired() const {
  std::lock_guard lock(mu_);
  return fired_;
}

void Signal::Wait() const {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return fired_; });
}

bool Signal::WaitFor(std::chrono::steady_clock::duration timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return fired_; });
}

}  // namespace zu::base
