/*
 * Ties raw mode to an object's lifetime: an engaged `state_` marks the guard that still owes the
 * terminal a restore.
 */
#include "ptyx/terminal.h"

#include <utility>

namespace zu::ptyx {

base::Result<RawModeGuard> RawModeGuard::Enable(int fd) {
  auto state = MakeRaw(fd);
  if (!state) return base::Fail(state.error());
  return RawModeGuard(fd, std::move(*state));
}

// A moved-from std::optional stays engaged, so the exchange is what keeps `other` from restoring
// as well.
RawModeGuard::RawModeGuard(RawModeGuard&& other) noexcept
    : fd_(other.fd_), state_(std::exchange(other.state_, std::nullopt)) {}

RawModeGuard& RawModeGuard::operator=(RawModeGuard&& other) noexcept {
  if (this != &other) {
    (void)Restore();
    fd_ = other.fd_;
    state_ = std::exchange(other.state_, std::nullopt);
  }
  return *this;
}

RawModeGuard::~RawModeGuard() { (void)Restore(); }

base::Status RawModeGuard::Restore() {
  if (!state_) return {};
  // Emptied before the call, so a failed restore is not tried again.
  const TermState state = *std::exchange(state_, std::nullopt);
  return ptyx::Restore(fd_, &state);
}

}  // namespace zu::ptyx
