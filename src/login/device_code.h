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
extern const base::Sentinel ErrAuthorizationPending;

// The answer of the start exchange.
struct DeviceCode {
  std::string DeviceCode;
  std::string UserCode;
  std::string VerificationURI;
  // What the QR code encodes; the plain link when the service gave no complete one.
  std::string VerificationURIComplete;
  int64_t ExpiresIn = 0;
  int64_t Interval = 0;

  // ExpiresIn seconds when positive, else 10 minutes.
  std::chrono::seconds Expiry() const;
  // Interval seconds when at least one, else 2 seconds.
  std::chrono::seconds PollInterval() const;
};

// A completed sign-in.
struct Grant {
  std::string SessionToken;
  login::User User;
  base::SysTime ExpiresAt = base::ZeroTime();
  std::string APIBase;
};

// The service's refusal, found in a chain with err.As<login::Error>().
struct Error {
  int Status = 0;
  std::string Code;
  std::string Description;

  // "auth: CODE (HTTP STATUS): DESCRIPTION", without ": DESCRIPTION" when it is empty.
  std::string Text() const;
  base::Error AsError() const;
};

}  // namespace zu::login
