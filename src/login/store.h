#pragma once
// Where the credential lives and how it is loaded and saved.

#include <optional>
#include <string>

#include "base/error.h"
#include "login/json_file.h"
#include "login/records.h"

namespace zu::login {

// ZU_HOME, else DREL_HOME (made absolute against the current directory), else ~/.zu.
[[nodiscard]] base::Result<std::string> DefaultDir();
[[nodiscard]] base::Result<std::string> DefaultAuthPath();
// The retired "token.json"; only ever deleted.
[[nodiscard]] base::Result<std::string> DefaultTokenPath();

// The credential at `path`; ErrNoSavedAuth when missing or without token. For the default
// path only, and only without ZU_HOME/DREL_HOME, a credential left in ~/.drel is used.
[[nodiscard]] base::Result<AuthFile> LoadAuth(const std::string& path);

// The saved credential (DefaultAuthPath) when the user is signed in at `now`: it loads and
// is Valid. Empty when it is missing, unreadable or expired; an error only when the
// credential directory itself cannot be found.
[[nodiscard]] base::Result<std::optional<AuthFile>> SignedInAuth(base::SysTime now);

// Stamps `auth.UpdatedAt` with the current UTC time and writes the file atomically.
[[nodiscard]] base::Status SaveAuth(const std::string& path, AuthFile& auth);

}  // namespace zu::login
