#include "cmd/zu/account_messages.h"

#include <fmt/format.h>

namespace zu::cmd {

std::string NoGatewaySentence(std::string_view authUrl) {
  return fmt::format("未配置 vost-server 地址：zu login --auth-url {} --gateway wss://<host>/ws",
                     authUrl.empty() ? "<auth-url>" : authUrl);
}

}  // namespace zu::cmd
