#pragma once
// What the client sends to the gateway and relies on in return: HTTP paths, the WebSocket
// query keys, and the refusal that switches terminal mode off.

#include <string>
#include <string_view>

#include "protocol/types.h"

namespace zu::protocol::gateway {

// HTTP API, relative to the gateway's HTTP base.
inline constexpr std::string_view kAuthSessionPath = "/auth/session";  // POST {"session_token": ...}
inline constexpr std::string_view kHealthzPath = "/healthz";           // GET, 200 when up
inline constexpr std::string_view kSessionsPath = "/sessions";         // GET list, DELETE all
inline constexpr std::string_view kSessionPathPrefix = "/sessions/";   // DELETE one, + identifier

// Key of the session list answer holding the SessionSummary records.
inline constexpr std::string_view kSessionsKey = "sessions";
// Key of the POST /auth/session request body.
inline constexpr std::string_view kSessionTokenKey = "session_token";

// Query keys of the WebSocket URL.
inline constexpr std::string_view kQuerySessionId = "session_id";
inline constexpr std::string_view kQueryRole = "role";
inline constexpr std::string_view kQueryMode = "mode";  // client role only

// The "code" of a 403 handshake refusal meaning terminal mode is switched off.
inline constexpr std::string_view kTtyDisabledCode = "TTY_DISABLED";

// "/sessions/" + the identifier, percent-escaped (dots included) so that it cannot reach
// another path or carry a query.
std::string SessionPath(std::string_view sessionId);

// True exactly for status 403 with a body that is a JSON object whose "code" is
// "TTY_DISABLED" (the fields of a refused WebSocket handshake).
bool IsTtyDisabledRefusal(int statusCode, std::string_view body);

}  // namespace zu::protocol::gateway
