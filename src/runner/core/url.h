#pragma once
// How a peer of the gateway addresses its WebSocket endpoint and proves who it is.

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace zu::runner {

// `base` with the path "/ws" when it has none, and a query holding the parameters already
// in `base` plus session_id, role and every non-empty entry of `extra` (each replacing
// earlier values of its name), form-encoded with the names in ascending byte order.
base::Result<std::string> BuildGatewayWsUrl(std::string_view base, std::string_view sessionId, std::string_view role,
                                            const std::map<std::string, std::string>& extra);

// The handshake headers for a bearer token: "Authorization: Bearer <token>" with the token
// trimmed, or no header at all when the token is blank.
std::vector<std::pair<std::string, std::string>> AuthHeaders(std::string_view token);

}  // namespace zu::runner
