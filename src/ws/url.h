#pragma once
// Where a WebSocket URL points: transport, address to dial, and the request's target.

#include <string>
#include <string_view>

#include "base/error.h"

namespace zu::ws {

struct DialTarget {
  bool tls = false;
  std::string host;           // name or address, IPv6 without brackets (TLS server name)
  std::string port;           // explicit, or "80" / "443"
  std::string hostHeader;     // host part as written, with its port when the URL has one
  std::string requestTarget;  // escaped path ("/" when empty) and "?" + query when present
};

// Schemes ws/http mean TCP, wss/https mean TLS (case-insensitive); any other fails with
// "unsupported websocket scheme %q".
base::Result<DialTarget> ParseDialTarget(std::string_view url);

}  // namespace zu::ws
