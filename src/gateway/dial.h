#pragma once
// Opening a session's WebSocket connection in one of its two roles.

#include <chrono>
#include <memory>
#include <string_view>

#include "base/error.h"
#include "gateway/endpoint.h"
#include "ws/conn.h"

namespace zu::gateway {

// Front-ends give the gateway 10 seconds to accept the connection, the runner 8.
inline constexpr std::chrono::milliseconds kFrontEndDialTimeout{10000};
inline constexpr std::chrono::milliseconds kRunnerDialTimeout{8000};

// Dials the role "client" with `mode` and returns the open connection, its read loop not
// started. URL and dial errors are returned unchanged, so a ws::HandshakeError stays
// findable by the caller's caller.
[[nodiscard]] base::Result<std::shared_ptr<ws::Conn>> DialClient(const SessionEndpoint& endpoint,
                                                                 std::string_view mode);
// The same for the role "runner".
[[nodiscard]] base::Result<std::shared_ptr<ws::Conn>> DialRunner(const SessionEndpoint& endpoint);

}  // namespace zu::gateway
