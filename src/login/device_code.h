#pragma once
// What the authorization service hands out during device sign-in, and how it refuses.

#include <chrono>
#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/timefmt.h"
#include "login/records.h"

namespace zu::login {

// "authorization pending": the user has not approved yet; ask again later.
extern const base::Sentinel kErrAuthorizationPending;

// The answer of the start exchange.
struct DeviceCode {
  std::string deviceCode;
  std::string userCode;
  std::string verificationUri;
  // What the QR code encodes; the plain link when the service gave no complete one.
  std::string verificationUriComplete;
  int64_t expiresIn = 0;
  int64_t interval = 0;

  // ExpiresIn seconds when positive, else 10 minutes.
  std::chrono::seconds Expiry() const;
  // Interval seconds when at least one, else 2 seconds.
  std::chrono::seconds PollInterval() const;
};

// A completed sign-in.
struct Grant {
  std::string sessionToken;
  login::User user;
  base::SysTime expiresAt = base::ZeroTime();
  std::chrono::minutes expiresOffset{0};  // the offset the service stated the expiry with
  std::string apiBase;
};

// The service's refusal, found in a chain with err.As<login::Error>().
struct Error {
  int status = 0;
  std::string code;
  std::string description;

  // "auth: CODE (HTTP STATUS): DESCRIPTION", without ": DESCRIPTION" when it is empty.
  std::string Text() const;
  base::Error AsError() const;
};

}  // namespace zu::login
