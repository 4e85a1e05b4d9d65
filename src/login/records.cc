#include "login/records.h"

#include "login/fingerprint.h"

namespace zu::login {
namespace {

using base::Json;
using base::OrderedJson;

base::Status readTime(const Json& obj, const char* key, base::SysTime& out) {
  std::string text;
  if (auto s = readTextField(obj, key, text); !s) return s;
  if (!obj.contains(key) || obj[key].is_null()) return {};
  auto t = base::ParseRFC3339(text);
  if (!t) return base::Fail(t.error());
  out = *t;
  return {};
}

base::Status requireObject(const Json& j, const char* what) {
  if (!j.is_object()) return base::Fail(std::string(what) + " is not a JSON object");
  return {};
}

}  // namespace

base::Status readTextField(const Json& obj, const char* key, std::string& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return base::Fail(std::string("field \"") + key + "\" is not a JSON string");
  out = it->get<std::string>();
  return {};
}

std::string DeviceMeta::String() const {
  if (Fingerprint.empty()) return Name;
  return Name + " (" + ShortFingerprint(Fingerprint) + ")";
}

std::string Identity::Describe() const { return DeviceMeta{Name, Fingerprint}.String(); }

bool AuthFile::Valid(base::SysTime now) const {
  if (SessionToken.empty()) return false;
  return ExpiresAt == base::ZeroTime() || ExpiresAt > now;
}

OrderedJson encodeAuthFile(const AuthFile& a) {
  OrderedJson j = OrderedJson::object();
  j["session_token"] = a.SessionToken;
  j["user"] = OrderedJson{{"id", a.User.ID}, {"nickname", a.User.Nickname}};
  j["expires_at"] = base::FormatRFC3339Nano(a.ExpiresAt);
  if (!a.APIBase.empty()) j["api_base"] = a.APIBase;
  j["device"] = OrderedJson{{"name", a.Device.Name}, {"fingerprint", a.Device.Fingerprint}};
  j["updated_at"] = base::FormatRFC3339Nano(a.UpdatedAt);
  return j;
}

OrderedJson encodeIdentity(const Identity& id) {
  OrderedJson j = OrderedJson::object();
  j["salt"] = id.Salt;
  j["fingerprint"] = id.Fingerprint;
  j["name"] = id.Name;
  return j;
}

base::Result<User> decodeUser(const Json& j) {
  User u;
  if (auto s = requireObject(j, "user"); !s) return base::Fail(s.error());
  if (auto s = readTextField(j, "id", u.ID); !s) return base::Fail(s.error());
  if (auto s = readTextField(j, "nickname", u.Nickname); !s) return base::Fail(s.error());
  return u;
}

base::Result<AuthFile> decodeAuthFile(const Json& j) {
  AuthFile a;
  if (auto s = requireObject(j, "the file"); !s) return base::Fail(s.error());
  if (auto s = readTextField(j, "session_token", a.SessionToken); !s) return base::Fail(s.error());
  if (const auto it = j.find("user"); it != j.end() && !it->is_null()) {
    auto u = decodeUser(*it);
    if (!u) return base::Fail(u.error());
    a.User = *u;
  }
  if (auto s = readTime(j, "expires_at", a.ExpiresAt); !s) return base::Fail(s.error());
  if (auto s = readTextField(j, "api_base", a.APIBase); !s) return base::Fail(s.error());
  if (const auto it = j.find("device"); it != j.end() && !it->is_null()) {
    if (auto s = requireObject(*it, "device"); !s) return base::Fail(s.error());
    if (auto s = readTextField(*it, "name", a.Device.Name); !s) return base::Fail(s.error());
    if (auto s = readTextField(*it, "fingerprint", a.Device.Fingerprint); !s) return base::Fail(s.error());
  }
  if (auto s = readTime(j, "updated_at", a.UpdatedAt); !s) return base::Fail(s.error());
  return a;
}

base::Result<Identity> decodeIdentity(const Json& j) {
  Identity id;
  if (auto s = requireObject(j, "the file"); !s) return base::Fail(s.error());
  if (auto s = readTextField(j, "salt", id.Salt); !s) return base::Fail(s.error());
  if (auto s = readTextField(j, "fingerprint", id.Fingerprint); !s) return base::Fail(s.error());
  if (auto s = readTextField(j, "name", id.Name); !s) return base::Fail(s.error());
  return id;
}

}  // namespace zu::login
