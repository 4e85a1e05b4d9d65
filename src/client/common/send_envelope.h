#pragma once
// How the terminal and chat clients send on their one gateway connection: numbered
// envelopes, the numbers counted per client.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "protocol/envelope.h"
#include "ws/conn.h"

namespace zu::client {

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
