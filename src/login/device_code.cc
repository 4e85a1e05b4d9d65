#include "login/device_code.h"

#include <fmt/format.h>

namespace zu::login {

const base::Sentinel kErrAuthorizationPending{"authorization pending"};

std::chrono::seconds DeviceCode::Expiry() const {
  // Services that leave the lifetime out get the common ten-minute device-code lifetime.
  return expiresIn > 0 ? std::chrono::seconds(expiresIn) : std::chrono::seconds(600);
}

std::chrono::seconds DeviceCode::PollInterval() const {
  return interval >= 1 ? std::chrono::seconds(interval) : std::chrono::seconds(2);
}

std::string Error::Text() const {
  if (description.empty()) return fmt::format("auth: {} (HTTP {})", code, status);
  return fmt::format("auth: {} (HTTP {}): {}", code, status, description);
}

base::Error Error::AsError() const { return base::Error::Typed(*this, Text()); }

}  // namespace zu::login
