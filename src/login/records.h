#pragma once
// The records kept in the credential directory, and their JSON form (keys in listed order).

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"

namespace zu::login {

// The signed-in account.
struct User {
  std::string id;
  std::string nickname;
};

// The device that signed in, copied from its identity at sign-in time.
struct DeviceMeta {
  std::string name;
  std::string fingerprint;

  // The name alone, or "name (ABCDEF)" with the short fingerprint.
  std::string String() const;
};

// The content of "auth.json".
struct AuthFile {
  std::string sessionToken;
  login::User user;
  // The zero time means no expiry is known.
  base::SysTime expiresAt = base::ZeroTime();
  // The zone offset "expires_at" is written in: the one the authorization service stated
  // the expiry with, so the file keeps its text. Validity compares instants only.
  std::chrono::minutes expiresOffset{0};
  std::string apiBase;
  DeviceMeta device;
  base::SysTime updatedAt = base::ZeroTime();

  // True when the token is set and the credential has not expired at `now`.
  bool Valid(base::SysTime now) const;
};

// The content of "device.json".
struct Identity {
  std::string salt;
  std::string fingerprint;
  std::string name;

  // The same description as DeviceMeta::String for this identity.
  std::string Describe() const;
};

// An RFC 3339 time as it was written: the instant and the zone offset of its text.
struct WrittenTime {
  base::SysTime instant = base::ZeroTime();
  std::chrono::minutes offset{0};
};
[[nodiscard]] base::Result<WrittenTime> ParseWrittenTime(std::string_view text);
// RFC 3339 in the zone `offset` east of UTC ("Z" when zero), the fraction trimmed as in
// base::FormatRfc3339Nano; the zero time is always "0001-01-01T00:00:00Z".
std::string FormatTimeInOffset(base::SysTime t, std::chrono::minutes offset);

base::OrderedJson EncodeAuthFile(const AuthFile& a);
base::OrderedJson EncodeIdentity(const Identity& id);
// Keys a record does not have are ignored; missing keys leave fields empty; a key of the
// wrong type fails.
[[nodiscard]] base::Result<AuthFile> DecodeAuthFile(const base::Json& j);
[[nodiscard]] base::Result<Identity> DecodeIdentity(const base::Json& j);
[[nodiscard]] base::Result<User> DecodeUser(const base::Json& j);

// Reads a text field into `out`; absent or null leaves it unchanged.
[[nodiscard]] base::Status ReadTextField(const base::Json& obj, const char* key, std::string& out);

}  // namespace zu::login
