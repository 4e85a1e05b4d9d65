#include "cmd/zu/user_config_check.h"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "base/fs.h"
#include "base/fs_path.h"
#include "base/json.h"
#include "config/client_config.h"

namespace zu::cmd {
namespace {

// Where the file's JSON goes wrong, as the parser words it ("parse error at line 1, column
// 26: ..."); "" when its syntax is sound. The decoder says only "invalid JSON".
std::string SyntaxErrorAt(const std::string& path) {
  auto text = base::ReadFile(path);
  if (!text) return "";
  try {
    const base::Json parsed = base::Json::parse(*text);
    (void)parsed;
  } catch (const base::Json::parse_error& e) {
    std::string what = e.what();
    // "[json.exception.parse_error.101] parse error at ...": the library's label goes.
    if (what.starts_with('[')) what.erase(0, what.find("] ") == std::string::npos ? 0 : what.find("] ") + 2);
    return what;
  } catch (const std::exception&) {
    return "";
  }
  return "";
}

}  // namespace

base::Status CheckUserConfig(const std::string& path) {
  std::error_code ec;
  if (path.empty() || !std::filesystem::exists(std::filesystem::symlink_status(base::FsPath(path), ec))) return {};
  auto cfg = config::LoadClientConfig(path);
  if (cfg) return {};
  std::string reason = cfg.error().Text();
  // The decoder names the file already; it is named once, in front.
  if (const std::string prefix = path + ": "; reason.starts_with(prefix)) reason.erase(0, prefix.size());
  if (std::string where = SyntaxErrorAt(path); !where.empty()) reason = where;
  return base::Fail(base::Error::WrapAs(
      fmt::format("配置文件 {} 无法使用：{}。修正它，或删除它后重新运行 zu login。", path, reason), cfg.error()));
}

}  // namespace zu::cmd
