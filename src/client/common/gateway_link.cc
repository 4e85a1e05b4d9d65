#include "client/common/gateway_link.h"

#include "protocol/types.h"
#include "runner/core/url.h"

namespace zu::client {

base::Result<std::shared_ptr<ws::Conn>> DialGateway(std::string_view gatewayUrl, std::string_view sessionId,
                                                    std::string_view token, std::string_view mode) {
  auto url = runner::BuildGatewayWsUrl(gatewayUrl, sessionId, protocol::role::kClient, {{"mode", std::string(mode)}});
  if (!url) return std::unexpected(url.error());
  return ws::Conn::Dial(*url, runner::AuthHeaders(token), kFrontEndDialTimeout);
}

}  // namespace zu::client
