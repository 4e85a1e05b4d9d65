#pragma once
// What the gateway's session endpoint answers: the tokens of a new session, its notices,
// and the typed refusal that callers word for the user.

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"

namespace zu::vostapi {

// A notice for the user; shown as its message, or its code when the message is empty.
struct Warning {
  std::string code;
  base::Json params = base::Json::object();
  std::string message;
};

// The success answer of POST /auth/session.
struct Tokens {
  std::string sessionId;
  std::string wsUrl;
  std::string clientJwt;
  std::string runnerJwt;
  base::SysTime expiresAt = base::ZeroTime();
  std::vector<Warning> warnings;
};

// The gateway's refusal (or a missing token), found in a chain with err.As<vostapi::Error>().
struct Error {
  int status = 0;
  std::string code;
  std::string message;
  base::Json params = base::Json::object();

  // The code alone, or "code: message".
  std::string Text() const;
  // This refusal as an error value.
  base::Error AsError() const;
};

}  // namespace zu::vostapi
