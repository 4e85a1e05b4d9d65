#include "config/project_config.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "base/fs.h"

namespace zu::config {
namespace {

std::string RealPath(const std::string& p) {
  char buf[PATH_MAX];
  if (realpath(p.c_str(), buf) == nullptr) return p;
  return buf;
}

bool IsTempBoundary(const std::string& dir, const std::string& tmp, const std::string& tmpResolved) {
  return dir == tmp || dir == tmpResolved || dir == "/tmp" || dir == "/private/tmp";
}

bool HasEntry(const std::string& dir, const char* name) {
  struct stat st {};
  return lstat(base::JoinPath(dir, name).c_str(), &st) == 0;
}

}  // namespace

bool IsSafeProjectConfigFile(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return false;
  if (S_ISDIR(st.st_mode) || S_ISLNK(st.st_mode) || !S_ISREG(st.st_mode)) return false;
  return (st.st_mode & 0022) == 0;
}

std::string FindProjectClientConfig(const std::string& start) {
  std::string dir = base::AbsPath(start.empty() ? "." : start);
  if (dir.empty() || dir.front() != '/') return "";
  dir = base::CleanPath(dir);
  const std::string home = base::HomeDir().empty() ? "" : base::CleanPath(base::HomeDir());
  const std::string tmp = base::CleanPath(base::TempDir());
  const std::string tmpResolved = base::CleanPath(RealPath(tmp));

  while (true) {
    if (base::DirName(dir) == dir) return "";
    if (IsTempBoundary(dir, tmp, tmpResolved)) return "";
    for (const char* name : {".zu.json", ".drel.json"}) {
      std::string candidate = base::JoinPath(dir, name);
      if (IsSafeProjectConfigFile(candidate)) return candidate;
    }
    if (!home.empty() && dir == home) return "";
    if (HasEntry(dir, ".git")) return "";
    dir = base::DirName(dir);
  }
}

}  // namespace zu::config
