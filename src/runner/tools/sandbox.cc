#include "runner/tools/sandbox.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <system_error>

#include "base/fs.h"
#include "runner/security/fs_probe.h"
#include "runner/security/path_rules.h"

namespace zu::runner {

std::optional<SandboxMode> ParseSandboxMode(std::string_view text) {
  if (text == "auto") return SandboxMode::kAuto;
  if (text == "strict") return SandboxMode::kStrict;
  if (text == "off") return SandboxMode::kOff;
  return std::nullopt;
}

std::vector<std::string> DefaultSandboxWritable() { return {}; }

namespace {

// Credentials of package managers and clouds, shell and database histories, keyrings,
// browser profiles: under the home, beside what the guard itself refuses.
constexpr std::array<std::string_view, 39> kMoreSecrets = {
    ".npmrc",
    ".yarnrc",
    ".yarnrc.yml",
    ".pypirc",
    ".pip/pip.conf",
    ".config/pip/pip.conf",
    ".cargo/credentials",
    ".cargo/credentials.toml",
    ".gem/credentials",
    ".m2/settings.xml",
    ".gradle/gradle.properties",
    ".config/gcloud",
    ".azure",
    ".oci",
    ".config/doctl",
    ".terraform.d/credentials.tfrc.json",
    ".config/rclone",
    ".s3cfg",
    ".boto",
    ".vault-token",
    ".pgpass",
    ".my.cnf",
    ".config/hub",
    ".config/glab-cli",
    ".password-store",
    ".local/share/keyrings",
    ".bash_history",
    ".zsh_history",
    ".histfile",
    ".local/share/fish/fish_history",
    ".python_history",
    ".node_repl_history",
    ".psql_history",
    ".mysql_history",
    ".sqlite_history",
    ".mozilla",
    ".config/google-chrome",
    ".config/chromium",
    ".config/BraveSoftware",
};

}  // namespace

std::vector<std::string> HiddenPlaces(const SandboxSettings& settings, const PathGuard& guard) {
  std::vector<std::string> wanted = guard.SensitiveDirs();
  const std::string home = guard.ExpandTilde("~");
  if (IsAbsolutePath(home)) {
    for (std::string_view name : kMoreSecrets) wanted.push_back(base::JoinPath(home, name));
  }
  for (const std::string& place : settings.hidden) {
    std::string path = guard.ExpandTilde(place);
    if (IsAbsolutePath(path)) wanted.push_back(base::CleanPath(path));
  }

  struct Found {
    std::string path;
    bool dir;
  };
  std::vector<Found> found;
  for (const std::string& place : wanted) {
    std::error_code ec;
    const auto st = std::filesystem::status(place, ec);
    if (ec || !std::filesystem::exists(st)) continue;
    std::string real = RealPathOrEmpty(place);
    if (real.empty()) real = place;
    if (std::ranges::any_of(found, [&real](const Found& f) { return f.path == real; })) continue;
    found.push_back({std::move(real), std::filesystem::is_directory(st)});
  }
  std::vector<std::string> out;
  for (const Found& f : found) {
    // Inside a hidden folder there is nothing left to hide, and nothing can be mounted there.
    const bool inside = std::ranges::any_of(
        found, [&f](const Found& d) { return d.dir && d.path != f.path && IsSameOrBelow(d.path, f.path); });
    if (!inside) out.push_back(f.path);
  }
  return out;
}

std::string Sandbox::Summary() const {
  if (confines_) return settings_.network ? "已启用（bubblewrap）" : "已启用（bubblewrap，无网络）";
  if (settings_.mode == SandboxMode::kOff) return "已关闭（sandbox 设置为 off）";
  if (settings_.mode == SandboxMode::kStrict) return "不可用：" + reason_ + "，Bash 命令将被拒绝（strict）";
  return "未启用：" + reason_ + "，命令不在沙箱中运行";
}

std::string Sandbox::Warning() const {
  if (settings_.mode != SandboxMode::kAuto || confines_ || platformHasNone_) return "";
  return "警告：沙箱不可用（" + reason_ + "），本次会话的 Bash 命令不在沙箱中运行。\n";
}

std::string Sandbox::RefusalMessage() const {
  return "sandbox required (strict) but unavailable: " + reason_ + "; command not run";
}

}  // namespace zu::runner
