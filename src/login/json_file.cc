#include "login/json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/atomic_file.h"
#include "base/fs.h"

namespace zu::login {

const base::Sentinel kErrNoSavedAuth{"login: no saved authentication"};

base::Status MkdirAll(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::Fail(base::PathError("mkdir", dir, ENOTDIR));
  }
  const std::string parent = base::DirName(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (auto s = MkdirAll(parent); !s) return s;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    const int err = errno;
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::Fail(base::PathError("mkdir", dir, err));
  }
  return {};
}

base::Status WriteJson(const std::string& path, const base::OrderedJson& record) {
  const std::string dir = base::DirName(path);
  if (auto s = MkdirAll(dir); !s) return s;
  const std::string data = base::DumpIndented(record);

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
  auto parsed = base::ParseJson(*text);
  if (!parsed) return base::Fail(base::Error::Wrap("login: parse " + path + ": ", parsed.error()));
  return parsed;
}

}  // namespace zu::login
