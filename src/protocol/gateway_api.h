#pragma once
// What the gateway's refusal of a WebSocket handshake can mean beyond its status.

#include <string_view>

namespace zu::protocol::gateway {

// The "code" of a 403 handshake refusal meaning terminal mode is switched off.
inline constexpr std::string_view kTtyDisabledCode = "TTY_DISABLED";

// True exactly for status 403 with a body that is a JSON object whose "code" is
// "TTY_DISABLED" (the fields of a refused WebSocket handshake).
bool IsTtyDisabledRefusal(int statusCode, std::string_view body);

}  // namespace zu::protocol::gateway
