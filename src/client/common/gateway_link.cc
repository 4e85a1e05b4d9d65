#include "client/common/gateway_link.h"

#include "protocol/types.h"
#include "runner/core/url.h"

namespace zu::client {

base::Result<std::shared_ptr<ws::Conn>> DialGateway(std::string_view gatewayURL, std::string_view sessionID,
                                                    std::string_view token, std::string_view mode) {
  auto url = runner::BuildGatewayWSURL(gatewayURL, sessionID, protocol::role::kClient, {{"mode", std::string(mode)}});
  if (!url) return std::unexpected(url.error());
  return ws::Conn::Dial(*url, runner::AuthHeaders(token), kFrontEndDialTimeout);
}

}  // namespace zu::client
