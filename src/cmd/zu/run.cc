#include "cmd/zu/run.h"

#include <csignal>

#include "base/fs.h"
#include "base/strings.h"
#include "cmd/zu/args.h"
#include "cmd/zu/coded_error.h"
#include "cmd/zu/commands.h"
#include "cmd/zu/usage.h"
#include "config/resolve.h"
#include "ptyx/terminal.h"

namespace zu::cmd {
namespace {

void Write(std::FILE* f, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

}  // namespace

base::Status RunMain(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  auto [command, options] = ParseArgs(args);
  if (options.Get("help") == "true") {
    Write(out, UsageText());
    return {};
  }
  if (options.Get("version") == "true") {
    Write(out, "zu " + std::string(kVersion) + "\n");
    return {};
  }
  std::string workspace = options.Get("workspace");
  if (workspace.empty()) workspace = base::CurrentDir();

  if (command == "login") return HandleDeviceLogin(options);
  if (command == "logout") return HandleLogout(options);

  const config::ResolvedClientConfig cfg =
      config::ResolveClientConfig(options.Get("gateway"), options.Get("config"), workspace);
  config::WarnIgnoredProjectFields(cfg, err);

  if (command.empty() || command == "tty") return HandleInteractive(workspace, options, cfg);
  if (command == "chat") {
    options.Set("simple", "true");
    return HandleInteractive(workspace, options, cfg);
  }
  if (command == "acp") return HandleAcp(workspace, options, cfg);
  if (command == "ls" || command == "sessions") return HandleStatus(options, true, cfg);
  if (command == "status") return HandleStatus(options, false, cfg);
  if (command == "kill" || command == "stop") return HandleKill(options, cfg);
  return base::Fail("unknown command " + base::Quote(command) + "\n\n" + UsageText());
}

int Main(int argc, char** argv) {
  // A closed standard output (an IDE that went away) or a peer that hung up must turn into
  // write errors, not kill the process before the terminal and the session are tidied.
  std::signal(SIGPIPE, SIG_IGN);
  ptyx::EnableVirtualTerminal();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  base::Status st = RunMain(args);
  if (st) return 0;
  Write(stderr, "zu: " + st.error().Text() + "\n");
  return ExitCodeFor(st.error());
}

}  // namespace zu::cmd
