#pragma once
// The session envelope: one JSON object per WebSocket text message.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "protocol/payloads.h"

namespace zu::protocol {

struct Envelope {
  std::string sessionId;
  int64_t seq = 0;
  std::string timestamp;  // UTC, RFC 3339, trimmed nanoseconds
  std::string type;
  std::string payload;  // the payload's raw JSON text
};

// Builds an envelope around an already encoded payload, stamped with `now`.
base::Result<Envelope> NewEnvelopeFromJson(std::string sessionId, int64_t seq, std::string type,
                                           const base::OrderedJson& payload, base::SysTime now);
// The current UTC time, to the nanosecond.
base::SysTime EnvelopeClockNow();

// Builds an envelope around an encoded payload, stamped with the current UTC time.
template <class Payload>
base::Result<Envelope> NewEnvelope(std::string sessionId, int64_t seq, std::string type, const Payload& payload) {
  return NewEnvelopeFromJson(std::move(sessionId), seq, std::move(type), ToJson(payload), EnvelopeClockNow());
}
// Decodes and validates one received text message (first failing check wins).
base::Result<Envelope> ParseEnvelope(std::string_view message);
// The envelope as compact JSON text (the payload embedded with insignificant white space
// removed; an empty payload is written as null).
std::string EncodeEnvelope(const Envelope& env);
// `prefix` + "-" + 2*bytes lower-case hex digits from the cryptographic source ("" prefix: digits only).
std::string RandomId(std::string_view prefix, size_t bytes);

}  // namespace zu::protocol
