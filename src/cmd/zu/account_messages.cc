#include "cmd/zu/account_messages.h"

#include <fmt/format.h>

namespace zu::cmd {
namespace {

std::string LoginCommand(const SignInPlaces& places) {
  return fmt::format("zu login --auth-url {} --gateway {}", places.authUrl.empty() ? "<授权服务地址>" : places.authUrl,
                     places.gateway.empty() ? "wss://<vost-server>/ws" : places.gateway);
}

}  // namespace

std::string NoGatewaySentence(std::string_view authUrl) {
  return fmt::format("未配置 vost-server 地址：zu login --auth-url {} --gateway wss://<host>/ws",
                     authUrl.empty() ? "<auth-url>" : authUrl);
}

std::string NotSignedInSentence(const SignInPlaces& places) { return "尚未登录：运行 " + LoginCommand(places); }

std::string ExpiredSentence(base::SysTime expiredAt, const SignInPlaces& places) {
  return fmt::format("登录已于 {} 过期：运行 {}", base::FormatLocal(expiredAt, "%Y-%m-%d %H:%M"), LoginCommand(places));
}

}  // namespace zu::cmd
