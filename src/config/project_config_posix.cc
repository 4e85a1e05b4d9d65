#include <filesystem>
#include <system_error>

#include "base/fs_path.h"
#include "config/project_config.h"

namespace zu::config {

namespace fs = std::filesystem;

bool IsSafeProjectConfigFile(const std::string& path) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(base::FsPath(path), ec);
  if (ec) return false;
  if (fs::is_directory(st) || fs::is_symlink(st) || !fs::is_regular_file(st)) return false;
  return (st.permissions() & (fs::perms::group_write | fs::perms::others_write)) == fs::perms::none;
}

}  // namespace zu::config
