/*
 * Turns the login records into JSON and back. Decoding reads strings through ReadTextField, and
 * instants through ReadTime on top of it; the first failure ends the decode, so no partly filled
 * record is returned. The expiry travels as an instant plus the offset it was written in:
 * ParseWrittenTime splits a text into the two and FormatTimeInOffset joins them again. Encoding
 * uses ordered JSON, so the order of the assignments is the order of the keys in the output.
 */
#include "login/records.h"

#include <fmt/format.h>

#include "login/fingerprint.h"

namespace zu::login {
namespace {

using base::Json;
using base::OrderedJson;

// When the key is absent or null, `out` and `offset` keep the caller's values, so the record's
// defaults stand.
base::Status ReadTime(const Json& obj, const char* key, base::SysTime& out, std::chrono::minutes* offset = nullptr) {
  std::string text;
  if (auto s = ReadTextField(obj, key, text); !s) return s;
  // ReadTextField succeeds for an absent or null key too, so this tells "nothing there" from an
  // empty text. contains() goes first because operator[] on a const object needs the key to exist.
  if (!obj.contains(key) || obj[key].is_null()) return {};
  auto t = ParseWrittenTime(text);
  if (!t) return base::Fail(t.error());
  out = t->instant;
  if (offset != nullptr) *offset = t->offset;
  return {};
}

// Needed before fields are read: a lookup in a JSON value that is not an object finds nothing, so
// an array would otherwise decode into an empty record without an error.
base::Status RequireObject(const Json& j, const char* what) {
  if (!j.is_object()) return base::Fail(std::string(what) + " is not a JSON object");
  return {};
}

}  // namespace

base::Status ReadTextField(const Json& obj, const char* key, std::string& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return base::Fail(std::string("field \"") + key + "\" is not a JSON string");
  out = it->get<std::string>();
  return {};
}

std::string DeviceMeta::String() const {
  if (fingerprint.empty()) return name;
  return name + " (" + ShortFingerprint(fingerprint) + ")";
}

std::string Identity::Describe() const { return DeviceMeta{name, fingerprint}.String(); }

base::Result<WrittenTime> ParseWrittenTime(std::string_view text) {
  auto instant = base::ParseRfc3339(text);
  if (!instant) return base::Fail(instant.error());
  WrittenTime t{*instant, std::chrono::minutes(0)};
  // Parsed, so the text ends in "Z" or in a numeric offset "+hh:mm".
  if (text.size() >= 6 && (text[text.size() - 6] == '+' || text[text.size() - 6] == '-')) {
    // The five characters "hh:mm", with the sign just before them. For "-05:30" this gives 5 and
    // 30, then (5 * 60 + 30) * -1 = -330 minutes.
    const std::string_view zone = text.substr(text.size() - 5);
    const int hours = (zone[0] - '0') * 10 + (zone[1] - '0');
    const int minutes = (zone[3] - '0') * 10 + (zone[4] - '0');
    t.offset = std::chrono::minutes((hours * 60 + minutes) * (text[text.size() - 6] == '-' ? -1 : 1));
  }
  return t;
}

std::string FormatTimeInOffset(base::SysTime t, std::chrono::minutes offset) {
  // The zero time is left unshifted, since a western offset would move its date to before year 1.
  if (offset == std::chrono::minutes(0) || t == base::ZeroTime()) return base::FormatRfc3339Nano(t);
  // The formatter writes UTC, so the instant is moved first and its digits then read as local
  // time: 12:00:00Z at -330 minutes prints as 06:30:00Z, loses the "Z" and gains "-05:30".
  std::string text = base::FormatRfc3339Nano(t + offset);
  text.pop_back();  // the "Z" of the shifted instant
  // The sign is written separately; without abs, -330 would divide into -5 and -30.
  const auto a = std::chrono::abs(offset).count();
  return text + fmt::format("{}{:02d}:{:02d}", offset < std::chrono::minutes(0) ? '-' : '+', a / 60, a % 60);
}

bool AuthFile::Valid(base::SysTime now) const {
  if (sessionToken.empty()) return false;
  // An expiry equal to `now` already counts as expired.
  return expiresAt == base::ZeroTime() || expiresAt > now;
}

OrderedJson EncodeAuthFile(const AuthFile& a) {
  OrderedJson j = OrderedJson::object();
  j["session_token"] = a.sessionToken;
  j["user"] = OrderedJson{{"id", a.user.id}, {"nickname", a.user.nickname}};
  j["expires_at"] = FormatTimeInOffset(a.expiresAt, a.expiresOffset);
  if (!a.apiBase.empty()) j["api_base"] = a.apiBase;
  j["device"] = OrderedJson{{"name", a.device.name}, {"fingerprint", a.device.fingerprint}};
  j["updated_at"] = base::FormatRfc3339Nano(a.updatedAt);
  return j;
}

OrderedJson EncodeIdentity(const Identity& id) {
  OrderedJson j = OrderedJson::object();
  j["salt"] = id.salt;
  j["fingerprint"] = id.fingerprint;
  j["name"] = id.name;
  return j;
}

base::Result<User> DecodeUser(const Json& j) {
  User u;
  if (auto s = RequireObject(j, "user"); !s) return base::Fail(s.error());
  if (auto s = ReadTextField(j, "id", u.id); !s) return base::Fail(s.error());
  if (auto s = ReadTextField(j, "nickname", u.nickname); !s) return base::Fail(s.error());
  return u;
}

base::Result<AuthFile> DecodeAuthFile(const Json& j) {
  AuthFile a;
  if (auto s = RequireObject(j, "the file"); !s) return base::Fail(s.error());
  if (auto s = ReadTextField(j, "session_token", a.sessionToken); !s) return base::Fail(s.error());
  // An absent or null "user" leaves the user's fields empty; another value that is not an object
  // fails in DecodeUser.
  if (const auto it = j.find("user"); it != j.end() && !it->is_null()) {
    auto u = DecodeUser(*it);
    if (!u) return base::Fail(u.error());
    a.user = *u;
  }
  if (auto s = ReadTime(j, "expires_at", a.expiresAt, &a.expiresOffset); !s) return base::Fail(s.error());
  if (auto s = ReadTextField(j, "api_base", a.apiBase); !s) return base::Fail(s.error());
  if (const auto it = j.find("device"); it != j.end() && !it->is_null()) {
    if (auto s = RequireObject(*it, "device"); !s) return base::Fail(s.error());
    if (auto s = ReadTextField(*it, "name", a.device.name); !s) return base::Fail(s.error());
    if (auto s = ReadTextField(*it, "fingerprint", a.device.fingerprint); !s) return base::Fail(s.error());
  }
  // No offset is kept here, because EncodeAuthFile writes this time in UTC.
  if (auto s = ReadTime(j, "updated_at", a.updatedAt); !s) return base::Fail(s.error());
  return a;
}

// Missing keys do not fail, so a caller that needs the salt or the fingerprint must check for
// empty ones.
base::Result<Identity> DecodeIdentity(const Json& j) {
  Identity id;
  if (auto s = RequireObject(j, "the file"); !s) return base::Fail(s.error());
  if (auto s = ReadTextField(j, "salt", id.salt); !s) return base::Fail(s.error());
  if (auto s = ReadTextField(j, "fingerprint", id.fingerprint); !s) return base::Fail(s.error());
  if (auto s = ReadTextField(j, "name", id.name); !s) return base::Fail(s.error());
  return id;
}

}  // namespace zu::login
