#include "cmd/zu/run.h"

#include <fmt/format.h>

#include <filesystem>
#include <string_view>
#include <system_error>

#include "base/broken_pipe.h"
#include "base/fs.h"
#include "base/fs_path.h"
#include "base/process_privacy.h"
#include "base/strings.h"
#include "cmd/zu/coded_error.h"
#include "cmd/zu/command_check.h"
#include "cmd/zu/command_line.h"
#include "cmd/zu/command_table.h"
#include "cmd/zu/commands.h"
#include "cmd/zu/help.h"
#include "cmd/zu/output.h"
#include "cmd/zu/usage.h"
#include "cmd/zu/user_config_check.h"
#include "config/resolve.h"
#include "ptyx/terminal.h"

namespace zu::cmd {
namespace {

bool IsFolder(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_directory(base::FsPath(path), ec);
}

}  // namespace

base::Status RunMain(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  const CommandLine line = ParseCommandLine(args);
  const Command* command = FindCommand(line.command);
  if (line.help) {
    // A command's own page; the usage text without a command word or for a word that names none.
    const bool page = command != nullptr && IsListed(*command) && !line.command.empty();
    Print(out, page ? HelpPage(*command) : UsageText());
    return {};
  }
  if (line.version) {
    Print(out, "zu " + std::string(kVersion) + "\n");
    return {};
  }
  if (command != nullptr) {
    if (auto st = CheckCommandLine(line, *command); !st) return st;
  }
  Invocation inv{line, line.workspace.empty() ? base::CurrentDir() : line.workspace, {}};
  if (command == nullptr || command->resolvesConfig) {
    inv.config = config::ResolveClientConfig(line.gateway, line.config, inv.workspace);
    Print(err, config::IgnoredProjectFieldsWarning(inv.config));
  }
  if (command == nullptr) return base::Fail(UnknownCommandError(line.command));
  // A workspace that is not there would start a session whose tools and sandbox cannot work.
  if (!line.workspace.empty() && !IsFolder(line.workspace)) {
    return base::Fail(fmt::format("工作区 {} 不是已有的文件夹：用 -w 指定项目所在的文件夹（默认为当前文件夹）",
                                  base::Quote(line.workspace)));
  }
  if (command->resolvesConfig) {
    if (auto st = CheckUserConfig(inv.config.configPath); !st) return st;
  }
  return command->run(inv);
}

int Main(std::vector<std::string> args) {
  base::KeepProcessMemoryPrivate();
  // A closed standard output (an IDE that went away) or a peer that hung up must turn into
  // write errors, not kill the process before the terminal and the session are tidied.
  base::IgnoreBrokenPipe();
  ptyx::EnableVirtualTerminal();
  base::Status st = RunMain(args);
  if (st) return 0;
  Print(stderr, "zu: " + st.error().Text() + "\n");
  return ExitCodeFor(st.error());
}

}  // namespace zu::cmd
