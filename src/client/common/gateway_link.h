#pragma once
// What every front-end does the same way with its one gateway connection: dial it in the
// role "client" with a mode, and send numbered envelopes on it.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "protocol/envelope.h"
#include "ws/conn.h"

namespace zu::client {

// Front-ends give the gateway 10 seconds to accept the connection.
inline constexpr std::chrono::milliseconds kFrontEndDialTimeout{10000};

// Builds the session's client URL with `mode`, dials it with the trimmed bearer token
// (no header when blank) and returns the open connection. URL and dial errors are
// returned unchanged, so a HandshakeError stays findable by the caller's caller.
base::Result<std::shared_ptr<ws::Conn>> DialGateway(std::string_view gatewayUrl, std::string_view sessionId,
                                                    std::string_view token, std::string_view mode);

// Numbers the next envelope from `seq` (the first carries 1) and sends it. While the
// connection is absent or closed nothing is built and no number is used; build and send
// failures are dropped, as a front-end has no one to tell.
template <class Payload>
void SendEnvelope(const std::shared_ptr<ws::Conn>& conn, std::atomic<int64_t>& seq, const std::string& sessionId,
                  std::string_view type, const Payload& payload) {
  if (!conn || !conn->IsOpen()) return;
  int64_t n = seq.fetch_add(1) + 1;
  auto env = protocol::NewEnvelope(sessionId, n, std::string(type), payload);
  if (!env) return;
  (void)conn->SendText(protocol::EncodeEnvelope(*env));
}

}  // namespace zu::client
