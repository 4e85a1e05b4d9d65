#include "cmd/zu/run.h"

#include <string_view>

#include "base/broken_pipe.h"
#include "base/fs.h"
#include "base/strings.h"
#include "cmd/zu/coded_error.h"
#include "cmd/zu/command_line.h"
#include "cmd/zu/commands.h"
#include "cmd/zu/output.h"
#include "cmd/zu/usage.h"
#include "config/resolve.h"
#include "ptyx/terminal.h"

namespace zu::cmd {
namespace {

struct Command {
  std::vector<std::string_view> words;  // the name, then its aliases; compared exactly
  // Sign-in and sign-out run before the configuration is resolved, so they never warn about
  // a project file.
  bool resolvesConfig;
  base::Status (*run)(const Invocation&);
};

const std::vector<Command>& Commands() {
  static const std::vector<Command> kCommands = {
      {{"tty", ""}, true, [](const Invocation& inv) { return HandleInteractive(inv, inv.line.simple); }},
      {{"chat"}, true, [](const Invocation& inv) { return HandleInteractive(inv, true); }},
      {{"acp"}, true, HandleAcp},
      {{"ls", "sessions"}, true, [](const Invocation& inv) { return HandleStatus(inv, true); }},
      {{"status"}, true, [](const Invocation& inv) { return HandleStatus(inv, false); }},
      {{"kill", "stop"}, true, HandleKill},
      {{"login"}, false, [](const Invocation& inv) { return HandleDeviceLogin(inv.line); }},
      {{"logout"}, false, [](const Invocation&) { return HandleLogout(); }},
  };
  return kCommands;
}

const Command* FindCommand(std::string_view word) {
  for (const Command& c : Commands()) {
    for (std::string_view w : c.words) {
      if (w == word) return &c;
    }
  }
  return nullptr;
}

}  // namespace

base::Status RunMain(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  const CommandLine line = ParseCommandLine(args);
  if (line.help) {
    Print(out, UsageText());
    return {};
  }
  if (line.version) {
    Print(out, "zu " + std::string(kVersion) + "\n");
    return {};
  }
  Invocation inv{line, line.workspace.empty() ? base::CurrentDir() : line.workspace, {}};
  const Command* command = FindCommand(line.command);
  if (command == nullptr || command->resolvesConfig) {
    inv.config = config::ResolveClientConfig(line.gateway, line.config, inv.workspace);
    Print(err, config::IgnoredProjectFieldsWarning(inv.config));
  }
  if (command == nullptr) return base::Fail("unknown command " + base::Quote(line.command) + "\n\n" + UsageText());
  return command->run(inv);
}

int Main(int argc, char** argv) {
  // A closed standard output (an IDE that went away) or a peer that hung up must turn into
  // write errors, not kill the process before the terminal and the session are tidied.
  base::IgnoreBrokenPipe();
  ptyx::EnableVirtualTerminal();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  base::Status st = RunMain(args);
  if (st) return 0;
  Print(stderr, "zu: " + st.error().Text() + "\n");
  return ExitCodeFor(st.error());
}

}  // namespace zu::cmd
