#include "config/project_config.h"

#include <filesystem>
#include <system_error>

#include "base/fs.h"
#include "base/fs_path.h"
#include "base/path.h"

namespace zu::config {
namespace {

namespace fs = std::filesystem;

// `p` with every link resolved, or `p` itself when that fails.
std::string RealPath(const std::string& p) {
  std::error_code ec;
  fs::path real = fs::canonical(base::FsPath(p), ec);
  if (ec) return p;
  return base::PathText(real);
}

bool IsTempBoundary(const std::string& dir, const std::string& tmp, const std::string& tmpResolved) {
  return dir == tmp || dir == tmpResolved || dir == "/tmp" || dir == "/private/tmp";
}

// An entry of any kind, a link not followed.
bool HasEntry(const std::string& dir, const char* name) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(base::FsPath(base::JoinPath(dir, name)), ec));
}

}  // namespace

std::string FindProjectClientConfig(const std::string& start) {
  std::string dir = base::AbsPath(start.empty() ? "." : start);
  if (!base::IsAbs(dir)) return "";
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
