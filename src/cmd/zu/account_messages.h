#pragma once
// The sentences that tell the user how to sign in, with what zu already knows filled in.

#include <string>
#include <string_view>

namespace zu::cmd {

// "未配置 vost-server 地址：zu login --auth-url <auth-url> --gateway wss://<host>/ws", with the
// sign-in service's address in place of <auth-url> when it is known.
std::string NoGatewaySentence(std::string_view authUrl);

}  // namespace zu::cmd
