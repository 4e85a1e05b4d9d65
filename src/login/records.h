#pragma once
// The records kept in the credential directory, and their JSON form (keys in listed order).

#include <string>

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
