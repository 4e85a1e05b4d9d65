#include "cmd/zu/run.h"

#include <string_view>

#include "base/broken_pipe.h"
#include "base/fs.h"
#include "base/process_privacy.h"
#include "base/strings.h"
#include "cmd/zu/coded_error.h"
#include "cmd/zu/command_line.h"
#include "cmd/zu/command_table.h"
#include "cmd/zu/commands.h"
#include "cmd/zu/completion.h"
#include "cmd/zu/manpage.h"
#include "cmd/zu/output.h"
#include "cmd/zu/usage.h"
#include "config/resolve.h"
#include "ptyx/terminal.h"

namespace zu::cmd {
namespace {

const std::vector<Command>& CommandRows() {
  static const std::vector<Command> kCommands = {
      {{"tty", ""},
       true,
       [](const Invocation& inv) { return HandleInteractive(inv, inv.line.simple); },
       "Start native interactive Claude Code TUI in current directory (Ctrl+] to detach)"},
      {{"chat"},
       true,
       [](const Invocation& inv) { return HandleInteractive(inv, true); },
       "Start a session in the lightweight line chat (as --simple)"},
      {{"acp"}, true, HandleAcp, "Speak the Agent Client Protocol on standard input and output, for IDEs"},
      {{"ls", "sessions"},
       true,
       [](const Invocation& inv) { return HandleStatus(inv, true); },
       "List active sessions on vost-server"},
      {{"status"},
       true,
       [](const Invocation& inv) { return HandleStatus(inv, false); },
       "Check connection & server health"},
      {{"kill", "stop"}, true, HandleKill, "Stop one session, or all of your sessions", Operand::kSessionId},
      {{"attach"},
       true,
       HandleAttach,
       "Return to a session you detached from or lost the connection to",
       Operand::kSessionId},
      {{"login"},
       false,
       [](const Invocation& inv) { return HandleDeviceLogin(inv.line); },
       "WeChat QR sign-in (add --gateway wss://host/ws to save the server)"},
      {{"logout"},
       false,
       [](const Invocation&) { return HandleLogout(); },
       "Remove local credentials (~/.zu/auth.json)"},
      {{"completion"}, false, HandleCompletion, "Print the completion script for bash, zsh or fish", Operand::kShell},
      {{"__complete-sessions"}, false, HandleCompleteSessions},
      {{"__manpage"}, false, HandleManPage},
  };
  return kCommands;
}

}  // namespace

std::span<const Command> Commands() { return CommandRows(); }

bool IsListed(const Command& command) { return !command.words.front().starts_with("_"); }

const Command* FindCommand(std::string_view word) {
  for (const Command& c : Commands()) {
    for (std::string_view w : c.words) {
      if (w == word) return &c;
    }
  }
  return nullptr;
}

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
  base::KeepProcessMemoryPrivate();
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
