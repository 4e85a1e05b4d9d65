#pragma once
// Runs an undo step when the scope ends, on every way out, unless dismissed. For one-off
// steps (stop a runner, restore a setting); a resource that is passed around gets its own
// owner type instead.

#include <utility>

namespace zu::base {

template <class Fn>
class [[nodiscard]] ScopeGuard {
 public:
  explicit ScopeGuard(Fn fn) : fn_(std::move(fn)) {}
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  ~ScopeGuard() {
    if (armed_) fn_();
  }
  // The step is no longer wanted (the work it undoes was kept).
  void Dismiss() { armed_ = false; }

 private:
  Fn fn_;
  bool armed_ = true;
};

}  // namespace zu::base
