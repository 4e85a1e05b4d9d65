#include "login/json_file.h"

#include <cerrno>

#include "base/atomic_file.h"
#include "base/fs.h"
#include "base/path.h"
#include "base/scope_guard.h"
#include "base/secret.h"

namespace zu::login {

const base::Sentinel kErrNoSavedAuth{"login: no saved authentication"};

base::Status MkdirAll(const std::string& dir) { return base::MkdirAll(dir, 0700); }

base::Status WriteJson(const std::string& path, const base::OrderedJson& record) {
  const std::string dir = base::DirName(path);
  if (auto s = MkdirAll(dir); !s) return s;
  std::string data = base::DumpIndented(record);
  base::ScopeGuard wipe([&] { base::Wipe(data); });

  // Credentials are secrets: the temporary file is owner-only from its creation.
  return base::WriteFileAtomic(path, data, 0600);
}

base::Result<base::Json> ReadJson(const std::string& path) {
  auto text = base::ReadFile(path);
  if (!text) {
    const auto* e = text.error().As<base::SysErrno>();
    if (e != nullptr && (e->value == ENOENT || e->value == ENOTDIR))
      return base::Fail(base::Error::From(kErrNoSavedAuth));
    return base::Fail(text.error());
  }
  base::ScopeGuard wipe([&] { base::Wipe(*text); });
  auto parsed = base::ParseJson(*text);
  if (!parsed) return base::Fail(base::Error::Wrap("login: parse " + path + ": ", parsed.error()));
  return parsed;
}

}  // namespace zu::login
