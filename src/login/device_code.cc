#include "login/device_code.h"

#include <fmt/format.h>

namespace zu::login {

const base::Sentinel ErrAuthorizationPending{"authorization pending"};

std::chrono::seconds DeviceCode::Expiry() const {
  // Services that leave the lifetime out get the common ten-minute device-code lifetime.
  return ExpiresIn > 0 ? std::chrono::seconds(ExpiresIn) : std::chrono::seconds(600);
}

std::chrono::seconds DeviceCode::PollInterval() const {
  return Interval >= 1 ? std::chrono::seconds(Interval) : std::chrono::seconds(2);
}

std::string Error::Text() const {
  if (Description.empty()) return fmt::format("auth: {} (HTTP {})", Code, Status);
  return fmt::format("auth: {} (HTTP {}): {}", Code, Status, Description);
}

base::Error Error::AsError() const { return base::Error::Typed(*this, Text()); }

}  // namespace zu::login
