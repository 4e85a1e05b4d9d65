#include "protocol/gateway_api.h"

#include "base/json.h"

namespace zu::protocol::gateway {

std::string SessionPath(std::string_view sessionId) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // Dots are escaped too: an identifier ".." must not become a dot segment.
  std::string out(kSessionPathPrefix);
  for (const char ch : sessionId) {
    const auto c = static_cast<unsigned char>(ch);
    const bool unreserved =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '~';
    if (unreserved) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

bool IsTtyDisabledRefusal(int statusCode, std::string_view body) {
  if (statusCode != 403) return false;
  auto j = base::ParseJson(body);
  if (!j || !j->is_object()) return false;
  auto it = j->find("code");
  return it != j->end() && it->is_string() && it->get<std::string>() == kTtyDisabledCode;
}

}  // namespace zu::protocol::gateway
