#include "cmd/zu/run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/fs.h"
#include "cmd/zu/coded_error.h"
#include "cmd/zu/command_table.h"
#include "cmd/zu/help.h"
#include "cmd/zu/usage.h"
#include "tests/support/env_sandbox.h"

namespace zu::cmd {
namespace {

// The usage text, line by line as the user sees it.
const char* const kUsageLines[] = {
    "zu v0.2.0 — Native Claude Code Client",
    "",
    "Daily Usage:",
    "  zu                      Start native interactive Claude Code TUI in current directory (Ctrl+] to detach)",
    "  zu ls                   List active sessions on vost-server",
    "  zu kill [session-id]    Stop one session, or all of your sessions",
    "  zu attach [session-id]  Return to a session you detached from or lost the connection to",
    "  zu status               Check connection & server health",
    "",
    "Setup (once per machine):",
    "  zu login --auth-url <url>          WeChat QR sign-in (add --gateway wss://host/ws to save the server)",
    "  zu login                           Reuse the saved auth URL and sign in again",
    "  zu logout                          Remove local credentials (~/.zu/auth.json)",
    "    (On the same machine as vost-server, zu auto-discovers ~/.vost-daze/server.json!)",
    "",
    "Options:",
    "  -w, --workspace <dir>   Local project root for tool execution (default: current directory)",
    "  -c, --config <path>     Custom config path (default: ~/.zu/config.json)",
    "  --simple                Use lightweight non-PTY REPL instead of full TUI",
    "  --no-runner             Connect UI only without starting local tool runner",
    "  --auth-url <url>        Auth service base URL for \"zu login\" (or ZU_AUTH_URL)",
    "  --gateway <wss://...>   vost-server address to remember",
    "  --insecure              Allow plaintext http:// / ws:// to non-loopback hosts (or ZU_INSECURE=1)",
    "  --no-qr                 Print the login URL instead of drawing a QR code",
    "  --yes                   Skip the \"is this you?\" confirmation after scanning",
    "  -h, --help              Show help",
    "  -v, --version           Show version",
};

std::string ExpectedUsage() {
  std::string s;
  for (const char* line : kUsageLines) s += std::string(line) + "\n";
  return s;
}

TEST(Usage, ByteForByte) { EXPECT_EQ(UsageText(), ExpectedUsage()); }

TEST(ExitCode, CodedErrorFoundAnywhereInChain) {
  base::Error inner = base::Error::New("该账户已被管理员停用，请联系服务管理员。");
  base::Error coded = NewCodedError(3, inner);
  EXPECT_EQ(coded.Text(), inner.Text());
  base::Error wrapped = base::Error::Wrap("start session: ", base::Error::Wrap("outer: ", coded));
  EXPECT_EQ(ExitCodeFor(wrapped), 3);
  EXPECT_EQ(ExitCodeFor(inner), 1);
}

struct ZuRun {
  int exitCode;
  std::string out;
  std::string err;
};

// Runs the built binary with a clean, temporary HOME.
ZuRun RunZu(const std::string& args) {
  const std::string bin = std::string(ZU_BINARY_DIR) + "/src/cmd/zu/zu";
  const std::string dir = base::TempDir() + "/zu-run-" + std::to_string(getpid());
  std::filesystem::create_directories(dir);
  const std::string cmd = "cd " + dir + " && " + bin + " " + args + " >" + dir + "/out 2>" + dir + "/err";
  int status = std::system(cmd.c_str());
  ZuRun r{WIFEXITED(status) ? WEXITSTATUS(status) : -1, *base::ReadFile(dir + "/out"), *base::ReadFile(dir + "/err")};
  std::filesystem::remove_all(dir);
  return r;
}

TEST(Binary, HelpVersionAndUnknownCommand) {
  zu::testing::EnvSandbox env;
  struct Case {
    std::string args;
    int exitCode;
    std::string out;
    std::string err;
  };
  const std::string killPage = HelpPage(*FindCommand("kill"));
  const Case cases[] = {
      {"--help", 0, ExpectedUsage(), ""},
      {"-h", 0, ExpectedUsage(), ""},
      {"foo -h", 0, ExpectedUsage(), ""},
      {"-v -h", 0, ExpectedUsage(), ""},
      {"ls --help", 0, HelpPage(*FindCommand("ls")), ""},
      {"help kill", 0, killPage, ""},
      {"kill --help", 0, killPage, ""},
      {"stop -h", 0, killPage, ""},
      {"kill --force -h", 0, killPage, ""},  // help is answered whatever else was typed
      {"help", 0, HelpOverview(), ""},
      {"--version", 0, "zu 0.2.0\n", ""},
      {"-v", 0, "zu 0.2.0\n", ""},
      {"status -v", 0, "zu 0.2.0\n", ""},
      {"LS", 1, "", "zu: unknown command \"LS\"\n\n" + ExpectedUsage() + "\n"},
      {"'bad\tword'", 1, "", "zu: unknown command \"bad\\tword\"\n\n" + ExpectedUsage() + "\n"},
      {"lss", 1, "", "zu: unknown command \"lss\"\n\n" + ExpectedUsage() + "\ndid you mean \"ls\"?\n"},
      {"kill --force dev-0af0dddcf8fd", 2, "",
       "zu: unknown option \"--force\" for \"kill\"\nSee \"zu kill --help\".\n"},
      {"--verbose ls", 2, "", "zu: unknown option \"--verbose\" for \"ls\"\nSee \"zu ls --help\".\n"},
      {"help lss", 2, "", "zu: unknown command \"lss\"; did you mean \"ls\"?\nSee \"zu help\" for the commands.\n"},
  };
  for (const auto& c : cases) {
    ZuRun r = RunZu(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << c.args;
    EXPECT_EQ(r.out, c.out) << c.args;
    EXPECT_EQ(r.err, c.err) << c.args;
  }
}

}  // namespace
}  // namespace zu::cmd
