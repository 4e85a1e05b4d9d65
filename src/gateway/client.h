#pragma once
// The gateway's HTTP API: a new session for the signed-in user's token, the health check,
// the session list and stopping sessions. Every request the client makes to the gateway
// over HTTP is made here; none follows a redirect.

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/http_client.h"
#include "gateway/types.h"
#include "protocol/payloads.h"

namespace zu::gateway {

// Paths relative to the HTTP base.
inline constexpr std::string_view kAuthSessionPath = "/auth/session";  // POST {"session_token": ...}
inline constexpr std::string_view kHealthPath = "/healthz";            // GET, 200 when up
inline constexpr std::string_view kSessionsPath = "/sessions";         // GET the list, DELETE all
// "/sessions/" + the identifier, percent-escaped (dots included) so that it cannot reach
// another path or carry a query.
std::string SessionPath(std::string_view sessionId);

// Time limits of the requests other than the session request (15 seconds, `Client::http`).
inline constexpr std::chrono::milliseconds kHealthTimeout{5000};
inline constexpr std::chrono::milliseconds kListTimeout{10000};
inline constexpr std::chrono::milliseconds kStopTimeout{10000};
// Deleting a session when its front-end has ended.
inline constexpr std::chrono::milliseconds kTeardownTimeout{5000};

// "scheme://host[:port]" of the HTTP API behind a gateway or session WebSocket URL: https
// for wss and https (any letter case), http otherwise; path, query and fragment dropped.
// The URL is not trimmed; a parse failure is returned unchanged.
[[nodiscard]] base::Result<std::string> DeriveHttpBaseUrl(std::string_view url);

class Client;
// Adjusts a new client before use (tests replace the HTTP client).
using Option = std::function<void(Client&)>;

// Validates the gateway's HTTP base URL (http or https, with a host) and builds a client.
[[nodiscard]] base::Result<Client> New(std::string_view baseUrl, std::initializer_list<Option> options = {});
// The client of the HTTP API behind a gateway or session WebSocket URL; the error of
// DeriveHttpBaseUrl or New unchanged.
[[nodiscard]] base::Result<Client> NewForWsUrl(std::string_view wsUrl);

class Client {
 public:
  // The normalised base URL, without a trailing "/".
  const std::string& BaseUrl() const { return base_; }

  // POST /auth/session with the token in the body only. Fails with a gateway::Error for
  // a refusal or a blank token, an Unanswered when no answer came, an UnreadableAnswer for
  // one that cannot be used; their texts begin with "vostapi: ".
  [[nodiscard]] base::Result<Tokens> Session(const base::Context& ctx, std::string_view token) const;

  // GET /healthz. Fails only when no answer arrived.
  [[nodiscard]] base::Result<Health> CheckHealth(const base::Context& ctx) const;

  // GET /sessions with the sign-in token. Another status than 200 fails with a Refusal, an
  // answer that does not decode with an UnreadableAnswer; transport errors come unchanged.
  [[nodiscard]] base::Result<std::vector<protocol::SessionSummary>> ListSessions(const base::Context& ctx,
                                                                                 std::string_view token) const;

  // DELETE /sessions/<id> with `token` within `limit`; 204 is success, any other status
  // fails with a Refusal, transport errors come unchanged.
  [[nodiscard]] base::Status StopSession(const base::Context& ctx, std::string_view sessionId, std::string_view token,
                                         std::chrono::milliseconds limit = kStopTimeout) const;
  // DELETE /sessions: stops every session of the token's user; answers as StopSession.
  [[nodiscard]] base::Status StopAllSessions(const base::Context& ctx, std::string_view token) const;

  // The session request's client: 15-second total limit per exchange.
  base::HttpClient http{std::chrono::seconds(15)};

 private:
  friend base::Result<Client> New(std::string_view baseUrl, std::initializer_list<Option> options);
  [[nodiscard]] base::Status Stop(const base::Context& ctx, std::string url, std::string_view token,
                                  std::chrono::milliseconds limit) const;
  std::string base_;
};

}  // namespace zu::gateway
