#include "gateway/decode.h"

#include "base/http_status.h"
#include "base/json.h"

namespace zu::gateway {
namespace {

using base::Json;

base::Status ReadText(const Json& obj, const char* key, std::string& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return base::Fail(std::string("field \"") + key + "\" is not a JSON string");
  out = it->get<std::string>();
  return {};
}

base::Status ReadParams(const Json& obj, Json& out) {
  const auto it = obj.find("params");
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_object()) return base::Fail("field \"params\" is not a JSON object");
  out = *it;
  return {};
}

base::Result<Warning> DecodeWarning(const Json& j) {
  Warning w;
  if (!j.is_object()) return base::Fail("a warning is not a JSON object");
  if (auto s = ReadText(j, "code", w.code); !s) return base::Fail(s.error());
  if (auto s = ReadParams(j, w.params); !s) return base::Fail(s.error());
  if (auto s = ReadText(j, "message", w.message); !s) return base::Fail(s.error());
  return w;
}

}  // namespace

base::Result<Tokens> DecodeTokens(std::string_view body) {
  auto parsed = base::ParseJson(body);
  if (!parsed) return base::Fail(parsed.error());
  const Json& j = *parsed;
  if (!j.is_object()) return base::Fail("the answer is not a JSON object");
  Tokens t;
  for (auto [key, field] : {std::pair{"session_id", &t.sessionId}, std::pair{"ws_url", &t.wsUrl},
                            std::pair{"client_jwt", &t.clientJwt}, std::pair{"runner_jwt", &t.runnerJwt}}) {
    if (auto s = ReadText(j, key, *field); !s) return base::Fail(s.error());
  }
  std::string expires;
  if (auto s = ReadText(j, "expires_at", expires); !s) return base::Fail(s.error());
  if (j.contains("expires_at") && !j["expires_at"].is_null()) {
    auto when = base::ParseRfc3339(expires);
    if (!when) return base::Fail(when.error());
    t.expiresAt = *when;
  }
  if (const auto it = j.find("warnings"); it != j.end() && !it->is_null()) {
    if (!it->is_array()) return base::Fail("field \"warnings\" is not a JSON array");
    for (const Json& item : *it) {
      auto w = DecodeWarning(item);
      if (!w) return base::Fail(w.error());
      t.warnings.push_back(std::move(*w));
    }
  }
  return t;
}

Error DecodeErrorAnswer(int status, std::string_view body) {
  Error e;
  e.status = status;
  if (auto parsed = base::ParseJson(body); parsed && parsed->is_object()) {
    (void)ReadText(*parsed, "code", e.code);
    (void)ReadText(*parsed, "message", e.message);
    (void)ReadParams(*parsed, e.params);
  }
  if (e.code.empty()) e.code = std::string(base::StatusText(status));
  return e;
}

base::Result<std::vector<protocol::SessionSummary>> DecodeSessionList(std::string_view body) {
  auto j = base::ParseJson(body);
  if (!j) return base::Fail(j.error());
  if (!j->is_object()) return base::Fail("not a JSON object");
  std::vector<protocol::SessionSummary> sessions;
  if (auto it = j->find("sessions"); it != j->end() && !it->is_null()) {
    if (!it->is_array()) return base::Fail("\"sessions\" is not a list");
    for (const auto& item : *it) {
      auto s = protocol::DecodeSessionSummary(item);
      if (!s) return base::Fail(s.error());
      sessions.push_back(std::move(*s));
    }
  }
  return sessions;
}

}  // namespace zu::gateway
