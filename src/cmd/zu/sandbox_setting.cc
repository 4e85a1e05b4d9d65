#include "cmd/zu/sandbox_setting.h"

#include <fmt/format.h>

#include "base/env.h"
#include "base/fs.h"
#include "base/strings.h"
#include "config/client_config.h"
#include "runner/core/runner.h"

namespace zu::cmd {

base::Result<runner::SandboxSettings> ResolveSandboxSettings(const std::string& flag,
                                                             const std::string& userConfigPath) {
  runner::SandboxSettings settings;
  // A missing or unreadable user file leaves the defaults, as it does for the gateway.
  const config::ClientConfig user = config::LoadClientConfig(userConfigPath).value_or(config::ClientConfig{});
  std::string value = flag;
  std::string source = "--sandbox";
  if (value.empty()) {
    value = std::string(base::TrimSpace(base::Getenv("ZU_SANDBOX")));
    source = "ZU_SANDBOX";
  }
  if (value.empty()) {
    value = user.sandbox;
    source = userConfigPath;
  }
  if (!value.empty()) {
    auto mode = runner::ParseSandboxMode(value);
    if (!mode)
      return base::Fail(fmt::format("无效的 sandbox 设置 \"{}\"（来自 {}）：可用 auto、strict 或 off", value, source));
    settings.mode = *mode;
  }
  if (user.sandboxNetwork) settings.network = *user.sandboxNetwork;
  settings.writable = user.sandboxWritable;
  settings.hidden = user.sandboxHidden.value_or(std::vector<std::string>{});
  settings.envAllow = user.sandboxEnvAllow.value_or(std::vector<std::string>{});
  settings.gitWritable = user.sandboxGitWritable.value_or(false);
  return settings;
}

SandboxReport ReportSandbox(const std::string& flag, const std::string& userConfigPath) {
  auto settings = ResolveSandboxSettings(flag, userConfigPath);
  if (!settings) return {.reason = settings.error().Text(), .summary = settings.error().Text()};
  const runner::Sandbox probe = runner::Sandbox::Probe(*settings);
  SandboxReport report{
      .mode = probe.Mode(), .confines = probe.Confines(), .reason = probe.Unavailable(), .summary = probe.Summary()};
  if (probe.Confines()) {
    // The places as a session started here would hide them.
    if (auto guard = runner::NewPathGuard(".", base::HomeDir(), runner::OwnPlaces(""))) {
      report.hidden = runner::HiddenPlaces(*settings, *guard).size();
    }
  }
  report.withheldEnv = runner::WithheldVariableNames(settings->envAllow);
  return report;
}

std::string HiddenStatusLine(const SandboxReport& report) {
  const std::string names = report.withheldEnv.empty() ? "无" : base::Join(report.withheldEnv, "、");
  if (!report.confines) return fmt::format("  hidden:  不传给命令的变量：{}\n", names);
  return fmt::format("  hidden:  沙箱中命令看不到 {} 处；不传给命令的变量：{}\n", report.hidden, names);
}

std::string SandboxStatusLine(const SandboxReport& report) { return fmt::format("  sandbox: {}\n", report.summary); }

}  // namespace zu::cmd
