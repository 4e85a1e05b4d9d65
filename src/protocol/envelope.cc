/*
 * Builds, parses and writes message envelopes, holding the payload as JSON text throughout. For
 * received messages, DecodeEnvelope checks syntax and field types, and ParseEnvelope then checks
 * that the required fields are filled. Error texts steer the decoder: one that starts with "json:
 * " is a type error, after which scanning goes on, while others stop it at once.
 */
#include "protocol/envelope.h"

#include <chrono>
#include <vector>

#include "base/crypto.h"
#include "protocol/json_scan.h"

namespace zu::protocol {

base::SysTime EnvelopeClockNow() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

base::Result<Envelope> NewEnvelopeFromJson(std::string sessionId, int64_t seq, std::string type,
                                           const base::OrderedJson& payload, base::SysTime now) {
  Envelope env;
  try {
    env.payload = base::Dump(payload);
  } catch (const std::exception& e) {
    // An exception from the dump becomes an error result, so callers have one kind of failure to
    // handle.
    return base::Fail(std::string("json: ") + e.what());
  }
  env.sessionId = std::move(sessionId);
  env.seq = seq;
  env.timestamp = base::FormatRfc3339Nano(now);
  env.type = std::move(type);
  return env;
}

namespace {

// Reads a text field: a string, or null for "unchanged"; anything else is a type error.
base::Status ReadTextField(JsonScanner& s, std::string_view key, std::string& out) {
  if (s.ConsumeNull()) return {};
  s.SkipSpace();
  if (s.Peek() == '"' && !s.AtEnd()) {
    auto v = s.ReadString();
    if (!v) return base::Fail(v.error());
    out = std::move(*v);
    return {};
  }
  // Kept before SkipValue moves on. Skipping the whole value leaves the scanner at the next comma
  // or brace, so DecodeEnvelope can continue after the type error.
  const char c = s.Peek();
  if (auto st = s.SkipValue(); !st) return st;
  // Null and strings were handled above and the value has passed the syntax check, so what remains
  // is a number.
  const std::string_view kind = c == '{' ? "object" : c == '[' ? "array" : (c == 't' || c == 'f') ? "bool" : "number";
  return base::Fail("json: cannot unmarshal " + std::string(kind) + " into field " + std::string(key) +
                    " of type string");
}

base::Result<Envelope> DecodeEnvelope(std::string_view message) {
  Envelope env;
  JsonScanner s(message);
  if (s.ConsumeNull()) {
    // null decodes into nothing, as it does for any record.
  } else if (!s.Consume('{')) {
    s.SkipSpace();
    if (s.AtEnd()) return base::Fail(s.Unexpected(""));
    const char c = s.Peek();
    if (c == '[' || c == '"' || c == '-' || (c >= '0' && c <= '9') || c == 't' || c == 'f') {
      // The value is scanned first, so broken syntax inside it is reported ahead of its wrong
      // type.
      if (auto st = s.SkipValue(); !st) return base::Fail(st.error());
      return base::Fail("json: cannot unmarshal non-object into Envelope");
    }
    return base::Fail(s.Unexpected("looking for beginning of value"));
  } else if (!s.Consume('}')) {
    // A type error does not stop the syntax check: a broken message reports its syntax first.
    std::optional<base::Error> typeErr;
    while (true) {
      s.SkipSpace();
      // Also reached after a comma, so a trailing one as in {"seq":1,} fails here.
      if (s.Peek() != '"' || s.AtEnd()) return base::Fail(s.Unexpected("looking for beginning of object key string"));
      auto key = s.ReadString();
      if (!key) return base::Fail(key.error());
      if (!s.Consume(':')) return base::Fail(s.Unexpected("after object key"));
      base::Status st;
      // Names must match exactly, and other keys are skipped. A repeated key overwrites the
      // earlier value, so {"seq":1,"seq":2} gives 2, but a later null leaves a text field or seq
      // as it was.
      if (*key == "session_id") {
        st = ReadTextField(s, *key, env.sessionId);
      } else if (*key == "timestamp") {
        st = ReadTextField(s, *key, env.timestamp);
      } else if (*key == "type") {
        st = ReadTextField(s, *key, env.type);
      } else if (*key == "seq") {
        if (!s.ConsumeNull()) {
          auto n = s.ReadInt64("seq");
          if (n) {
            env.seq = *n;
          } else {
            st = base::Fail(n.error());
          }
        }
      } else if (*key == "payload") {
        // Spaces are skipped before the position is taken, so the copied text starts at the value
        // itself. A null payload is stored as the text "null", which ParseEnvelope accepts because
        // it is not empty.
        s.SkipSpace();
        const size_t start = s.Pos();
        st = s.SkipValue();
        if (st) env.payload = std::string(message.substr(start, s.Pos() - start));
      } else {
        st = s.SkipValue();
      }
      if (!st) {
        // Syntax errors leave the scanner mid-value; type errors leave it after the value.
        if (st.error().Text().starts_with("json: ")) {
          // The first type error is the one kept: {"type":1,"session_id":2} reports the field
          // "type".
          if (!typeErr) typeErr = st.error();
        } else {
          return base::Fail(st.error());
        }
      }
      if (s.Consume(',')) continue;
      if (s.Consume('}')) break;
      return base::Fail(s.Unexpected("after object key:value pair"));
    }
    s.SkipSpace();
    if (!s.AtEnd()) return base::Fail(s.Unexpected("after top-level value"));
    // Comes after the check for trailing text, so a syntax error there is reported first.
    if (typeErr) return base::Fail(*typeErr);
    return env;
  }
  // Reached for null and for "{}"; an object with keys has already returned above. Both give an
  // envelope without fields, which ParseEnvelope turns down for its missing session_id.
  s.SkipSpace();
  if (!s.AtEnd()) return base::Fail(s.Unexpected("after top-level value"));
  return env;
}

}  // namespace

base::Result<Envelope> ParseEnvelope(std::string_view message) {
  auto env = DecodeEnvelope(message);
  if (!env) return env;
  if (env->sessionId.empty()) return base::Fail("missing session_id");
  // Zero is accepted as a sequence number.
  if (env->seq < 0) return base::Fail("negative seq");
  if (env->type.empty()) return base::Fail("missing type");
  if (env->payload.empty()) return base::Fail("missing payload");
  return env;
}

std::string EncodeEnvelope(const Envelope& env) {
  std::string out;
  // A size hint: 96 bytes stand for the key names, the punctuation, the number and the timestamp.
  // Escapes may need more, and the string then grows.
  out.reserve(env.payload.size() + env.sessionId.size() + env.type.size() + 96);
  out += "{\"session_id\":";
  AppendJsonString(out, env.sessionId);
  out += ",\"seq\":";
  out += std::to_string(env.seq);
  out += ",\"timestamp\":";
  AppendJsonString(out, env.timestamp);
  out += ",\"type\":";
  AppendJsonString(out, env.type);
  out += ",\"payload\":";
  if (env.payload.empty()) {
    // Without this, nothing would follow the colon and the message would not be valid JSON.
    out += "null";
  } else {
    AppendCompactJson(out, env.payload);
  }
  out += '}';
  return out;
}

std::string RandomId(std::string_view prefix, size_t bytes) {
  std::vector<uint8_t> raw(bytes);
  if (bytes > 0) base::RandomBytes(raw.data(), bytes);
  // Two digits per byte: prefix "s" with 8 bytes gives "s-" and 16 digits.
  const std::string digits = base::HexLower(raw.data(), raw.size());
  if (prefix.empty()) return digits;
  return std::string(prefix) + "-" + digits;
}

}  // namespace zu::protocol
