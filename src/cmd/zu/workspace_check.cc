#include "cmd/zu/workspace_check.h"

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

#include "base/fs.h"
#include "base/strings.h"
#include "cmd/zu/coded_error.h"
#include "cmd/zu/output.h"
#include "cmd/zu/prompt.h"
#include "ptyx/terminal.h"

namespace zu::cmd {
namespace {

std::string Real(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::weakly_canonical(path, ec);
  return ec ? base::AbsPath(path) : real.string();
}

}  // namespace

base::Status CheckWorkspaceChoice(const Invocation& inv) {
  if (inv.line.noRunner || inv.workspace.empty()) return {};
  const std::string workspace = Real(inv.workspace);
  const std::string home = base::HomeDir().empty() ? "" : Real(base::HomeDir());
  const bool isHome = !home.empty() && workspace == home;
  const bool isRoot = !std::filesystem::path(workspace).has_relative_path();
  if (!isHome && !isRoot) return {};
  const std::string what = isHome ? "你的主文件夹" : "文件系统的根";
  const std::string risk = fmt::format(
      "工作区 {} 是{}：Agent 的命令和文件工具将能改写其中的一切（如 ~/.bashrc、~/.config/autostart），"
      "连同以后在沙箱外运行的程序",
      base::Quote(workspace), what);
  if (inv.line.workspace.empty()) {
    return base::Fail(NewCodedError(
        kExitUsage, risk + "。请在项目文件夹中运行 zu，或用 -w 明确指定工作区并确认（非交互时加 --yes）。"));
  }
  if (inv.line.yes) return {};
  if (!ptyx::IsTerminal(STDIN_FILENO)) {
    return base::Fail(NewCodedError(kExitUsage, risk + "。非交互终端无法确认：确需如此请加 --yes。"));
  }
  Print(stdout, risk + "。确认以它为工作区？[y/N] ");
  auto answer = ReadAnswer(STDIN_FILENO);
  if (!answer || !IsYes(*answer)) return base::Fail("已取消：没有开始会话。");
  return {};
}

}  // namespace zu::cmd
