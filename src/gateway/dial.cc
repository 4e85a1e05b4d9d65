#include "gateway/dial.h"

namespace zu::gateway {

base::Result<std::shared_ptr<ws::Conn>> DialClient(const SessionEndpoint& endpoint, std::string_view mode) {
  auto handshake = ClientHandshake(endpoint, mode);
  if (!handshake) return base::Fail(handshake.error());
  return ws::Conn::Dial(handshake->url, handshake->headers, kFrontEndDialTimeout);
}

base::Result<std::shared_ptr<ws::Conn>> DialRunner(const SessionEndpoint& endpoint) {
  auto handshake = RunnerHandshake(endpoint);
  if (!handshake) return base::Fail(handshake.error());
  return ws::Conn::Dial(handshake->url, handshake->headers, kRunnerDialTimeout);
}

}  // namespace zu::gateway
