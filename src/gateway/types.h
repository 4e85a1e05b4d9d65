#pragma once
// What the gateway answers: the tokens of a new session and its notices, the state of the
// service, and the refusals that callers word for the user.

#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "gateway/endpoint.h"

namespace zu::gateway {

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

  // The session as the front-end (client token) and as the runner (runner token) reach it.
  SessionEndpoint ClientEndpoint() const { return {wsUrl, sessionId, clientJwt}; }
  SessionEndpoint RunnerEndpoint() const { return {wsUrl, sessionId, runnerJwt}; }
};

// The session API's refusal (or a missing token), found in a chain with err.As<gateway::Error>().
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

// GET /healthz answered: the service is up exactly when the status is 200.
struct Health {
  int status = 0;
  bool Online() const { return status == 200; }
};

// A session-list or stop request answered with another status than success; found in a
// chain with err.As<gateway::Refusal>().
struct Refusal {
  int status = 0;
  std::string body;  // the first 512 bytes of the answer, trimmed

  // "500 Internal Server Error"; the number alone when the phrase is unknown.
  std::string StatusLine() const;
  // "HTTP <status line>", then ": <body>" when there is one.
  std::string Text() const;
};

// Marks an answer that cannot be used: it does not decode, lacks a field, or redirects.
// `detail` says which, without the layer's prefix; for the session list the error's text
// is the decoder's.
struct UnreadableAnswer {
  std::string detail;
};

// Marks a request that got no answer: it could not be sent, or its answer not read. The
// wrapped error says why.
struct Unanswered {};

}  // namespace zu::gateway
