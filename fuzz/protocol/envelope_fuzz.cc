// ParseEnvelope on arbitrary messages, with properties checked on whatever it accepts: the
// envelope re-encodes to a message that parses back the same, and its payload is JSON that
// the general parser accepts too (numbers beyond a double's range aside).

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/strings.h"
#include "protocol/envelope.h"
#include "protocol/json_scan.h"
#include "protocol/payloads.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  auto env = zu::protocol::ParseEnvelope(message);
  if (!env) return 0;

  const std::string again = zu::protocol::EncodeEnvelope(*env);
  auto back = zu::protocol::ParseEnvelope(again);
  if (!back) __builtin_trap();
  std::string compact;
  zu::protocol::AppendCompactJson(compact, env->payload);
  if (back->sessionId != env->sessionId || back->seq != env->seq || back->timestamp != env->timestamp ||
      back->type != env->type || back->payload != compact) {
    __builtin_trap();
  }
  // The general parser also refuses numbers beyond the range of a double, which JSON's
  // grammar allows; only payloads without an exponent are compared.
  if (zu::base::ValidUtf8(env->payload) && env->payload.find_first_of("eE") == std::string::npos &&
      !zu::base::ParseJson(env->payload)) {
    __builtin_trap();
  }

  (void)zu::protocol::DecodePayload<zu::protocol::PtyDataPayload>(env->payload);
  (void)zu::protocol::DecodePayload<zu::protocol::ToolExecutePayload>(env->payload);
  (void)zu::protocol::DecodePayload<zu::protocol::ToolResultPayload>(env->payload);
  (void)zu::protocol::DecodePayload<zu::protocol::SessionStatusPayload>(env->payload);
  return 0;
}
