#pragma once
// The sentences that tell the user how to sign in, with what zu already knows filled in.

#include <string>
#include <string_view>

#include "base/timefmt.h"

namespace zu::cmd {

// Where the user signs in, as far as zu knows: the sign-in service (--auth-url, ZU_AUTH_URL,
// the configuration file) and the gateway in force; "" for what it does not know.
struct SignInPlaces {
  std::string authUrl;
  std::string gateway;
};

// "未配置 vost-server 地址：zu login --auth-url <auth-url> --gateway wss://<host>/ws", with the
// sign-in service's address in place of <auth-url> when it is known.
std::string NoGatewaySentence(std::string_view authUrl);

// "尚未登录：运行 zu login --auth-url <授权服务地址> --gateway wss://<vost-server>/ws", each
// placeholder replaced by what is known.
std::string NotSignedInSentence(const SignInPlaces& places);

// "登录已于 2025-03-08 16:00 过期：运行 zu login --auth-url … --gateway …", in local time.
std::string ExpiredSentence(base::SysTime expiredAt, const SignInPlaces& places);

}  // namespace zu::cmd
