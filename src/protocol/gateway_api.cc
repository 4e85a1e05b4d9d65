/*
 * Tells one kind of refused handshake from the rest, checking the status first so that other
 * refusals never reach the parser.
 */
#include "protocol/gateway_api.h"

#include "base/json.h"

namespace zu::protocol::gateway {

bool IsTtyDisabledRefusal(int statusCode, std::string_view body) {
  if (statusCode != 403) return false;
  auto j = base::ParseJson(body);
  if (!j || !j->is_object()) return false;
  auto it = j->find("code");
  return it != j->end() && it->is_string() && it->get<std::string>() == kTtyDisabledCode;
}

}  // namespace zu::protocol::gateway
