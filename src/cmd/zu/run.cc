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

base::Status runMain(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
  auto [command, options] = parseArgs(args);
  if (options.Get("help") == "true") {
    Write(out, usageText());
    return {};
  }
  if (options.Get("version") == "true") {
    Write(out, "zu " + std::string(kVersion) + "\n");
    return {};
  }
  std::string workspace = options.Get("workspace");
  if (workspace.empty()) workspace = base::CurrentDir();

  if (command == "login") return handleDeviceLogin(options);
  if (command == "logout") return handleLogout(options);

  const config::ResolvedClientConfig cfg =
      config::ResolveClientConfig(options.Get("gateway"), options.Get("config"), workspace);
  config::warnIgnoredProjectFields(cfg, err);

  if (command.empty() || command == "tty") return handleInteractive(workspace, options, cfg);
  if (command == "chat") {
    options.Set("simple", "true");
    return handleInteractive(workspace, options, cfg);
  }
  if (command == "acp") return handleACP(workspace, options, cfg);
  if (command == "ls" || command == "sessions") return handleStatus(options, true, cfg);
  if (command == "status") return handleStatus(options, false, cfg);
  if (command == "kill" || command == "stop") return handleKill(options, cfg);
  return base::Fail("unknown command " + base::Quote(command) + "\n\n" + usageText());
}

int Main(int argc, char** argv) {
  // A closed standard output (an IDE that went away) or a peer that hung up must turn into
  // write errors, not kill the process before the terminal and the session are tidied.
  std::signal(SIGPIPE, SIG_IGN);
  ptyx::EnableVirtualTerminal();
  std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  base::Status st = runMain(args);
  if (st) return 0;
  Write(stderr, "zu: " + st.error().Text() + "\n");
  return exitCodeFor(st.error());
}

}  // namespace zu::cmd
