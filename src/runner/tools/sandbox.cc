#include "runner/tools/sandbox.h"

namespace zu::runner {

std::optional<SandboxMode> ParseSandboxMode(std::string_view text) {
  if (text == "auto") return SandboxMode::kAuto;
  if (text == "strict") return SandboxMode::kStrict;
  if (text == "off") return SandboxMode::kOff;
  return std::nullopt;
}

std::vector<std::string> DefaultSandboxWritable() {
  // ~/.cache holds pip, go-build, yarn and most tools' caches; the rest are the package
  // stores that keep their own place.
  return {"~/.cache",     "~/.npm",           "~/.cargo/registry", "~/.cargo/git",
          "~/go/pkg/mod", "~/.m2/repository", "~/.gradle/caches",  "~/.local/share/pnpm"};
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
