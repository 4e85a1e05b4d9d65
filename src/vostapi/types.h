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
  std::string Code;
  base::Json Params = base::Json::object();
  std::string Message;
};

// The success answer of POST /auth/session.
struct Tokens {
  std::string SessionID;
  std::string WSURL;
  std::string ClientJWT;
  std::string RunnerJWT;
  base::SysTime ExpiresAt = base::ZeroTime();
  std::vector<Warning> Warnings;
};

// The gateway's refusal (or a missing token), found in a chain with err.As<vostapi::Error>().
struct Error {
  int Status = 0;
  std::string Code;
  std::string Message;
  base::Json Params = base::Json::object();

  // The code alone, or "code: message".
  std::string Text() const;
  // This refusal as an error value.
  base::Error AsError() const;
};

}  // namespace zu::vostapi
