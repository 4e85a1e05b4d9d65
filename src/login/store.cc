/*
 * Finds the credential directory, and loads and saves the credential there. DefaultDir picks the
 * folder from the environment or the home directory, and the default paths are built on it.
 * LoadAuth reads a file and may fall back to the older folder; SignedInAuth adds the validity
 * check on top. The environment is read again on each call, so results follow changes to it.
 */
#include "login/store.h"

#include <chrono>

#include "base/env.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/strings.h"

namespace zu::login {
namespace {

base::Result<std::string> AbsoluteDir(const std::string& value) {
  if (base::IsAbs(value)) return base::CleanPath(value);
  const std::string cwd = base::CurrentDir();
  if (cwd.empty()) return base::Fail("getwd: the current directory cannot be determined");
  // Not a plain join: on Windows "\dir" and "C:dir" are relative too, each in its own way.
  return base::AbsPath(value);
}

// An empty variable counts as unset, as it does in DefaultDir; the two must agree.
bool HomeOverridden() { return !base::Getenv("ZU_HOME").empty() || !base::Getenv("DREL_HOME").empty(); }

base::Result<AuthFile> ReadAuth(const std::string& path) { return ReadRecord(path, DecodeAuthFile); }

}  // namespace

base::Result<std::string> DefaultDir() {
  for (const char* name : {"ZU_HOME", "DREL_HOME"}) {
    const std::string value = base::Getenv(name);
    if (!value.empty()) return AbsoluteDir(value);
  }
  const std::string home = base::HomeDir();
  if (home.empty()) return base::Fail("$HOME is not defined");
  return base::JoinPath(home, ".zu");
}

base::Result<std::string> DefaultAuthPath() {
  auto dir = DefaultDir();
  if (!dir) return dir;
  return base::JoinPath(*dir, "auth.json");
}

base::Result<std::string> DefaultTokenPath() {
  auto dir = DefaultDir();
  if (!dir) return dir;
  return base::JoinPath(*dir, "token.json");
}

base::Result<AuthFile> LoadAuth(const std::string& path) {
  auto a = ReadAuth(path);
  if (a) {
    // A file without a token ends here, without a look at the older folder.
    if (a->sessionToken.empty()) return base::Fail(base::Error::From(kErrNoSavedAuth));
    return a;
  }
  // Errors other than "no saved auth" are returned as they are, so an old credential does not hide
  // a damaged file.
  if (!a.error().Is(kErrNoSavedAuth) || HomeOverridden()) return a;
  const std::string home = base::HomeDir();
  if (home.empty()) return a;
  const std::string zuDir = base::JoinPath(home, ".zu");
  // Compared as text, so `path` must be spelled the way DefaultAuthPath builds it.
  if (path != base::JoinPath(zuDir, "auth.json")) return a;
  // The older installation kept its credential in ~/.drel; it is read, never moved.
  auto legacy = ReadAuth(base::JoinPath(base::JoinPath(home, ".drel"), "auth.json"));
  if (legacy && !legacy->sessionToken.empty()) return legacy;
  // The first result is returned, so the error is about the path the caller asked for.
  return a;
}

base::Result<std::optional<AuthFile>> SignedInAuth(base::SysTime now) {
  auto path = DefaultAuthPath();
  if (!path) return base::Fail(path.error());
  auto auth = LoadAuth(*path);
  if (!auth || !auth->Valid(now)) return std::optional<AuthFile>();
  return std::optional<AuthFile>(std::move(*auth));
}

base::Status SaveAuth(const std::string& path, AuthFile& auth) {
  // Changes the caller's object before the write, so the new time stays even if the write fails.
  auth.updatedAt = std::chrono::system_clock::now();
  return WriteJson(path, EncodeAuthFile(auth));
}

}  // namespace zu::login
