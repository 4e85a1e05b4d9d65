#pragma once
// How a peer of a session finds the gateway's WebSocket endpoint and proves who it is.

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/http_client.h"

namespace zu::gateway {

// One peer's way into a session: the front-ends and the runner are each given one.
struct SessionEndpoint {
  std::string wsUrl;      // the session's WebSocket URL as the session API gave it
  std::string sessionId;  // sent in the URL's query and in every envelope
  std::string token;      // the bearer token of the peer's role; blank sends none
};

// `base` with the path "/ws" when it has none, and a query holding the parameters already
// in `base` plus session_id, role and every non-empty entry of `extra` (each replacing
// earlier values of its name), form-encoded with the names in ascending byte order.
[[nodiscard]] base::Result<std::string> BuildGatewayWsUrl(std::string_view base, std::string_view sessionId,
                                                          std::string_view role,
                                                          const std::map<std::string, std::string>& extra);

// "Authorization: Bearer <token>", the token as given.
base::HttpHeaders BearerHeader(std::string_view token);
// The handshake headers for a bearer token: the bearer header with the token trimmed, or
// no header at all when the token is blank.
base::HttpHeaders HandshakeHeaders(std::string_view token);

// What a peer opens its connection with.
struct Handshake {
  std::string url;
  base::HttpHeaders headers;
};

// The role "client" with a mode ("tty", "chat", "acp"), and the role "runner".
[[nodiscard]] base::Result<Handshake> ClientHandshake(const SessionEndpoint& endpoint, std::string_view mode);
[[nodiscard]] base::Result<Handshake> RunnerHandshake(const SessionEndpoint& endpoint);

}  // namespace zu::gateway
