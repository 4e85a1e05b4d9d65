#include "cmd/zu/command_table.h"

#include <algorithm>

#include "cmd/zu/completion.h"
#include "cmd/zu/help.h"
#include "cmd/zu/manpage.h"

namespace zu::cmd {
namespace {

const std::vector<Command>& CommandRows() {
  // A session on this machine: where it works, which gateway, and the sign-in that runs
  // first when no credential is there yet.
  static const std::vector<std::string_view> kInteractive = {"workspace", "config",  "gateway",  "insecure", "simple",
                                                             "no-runner", "sandbox", "auth-url", "no-qr",    "yes"};
  static const std::vector<std::string_view> kChat = {"workspace", "config",   "gateway", "insecure", "no-runner",
                                                      "sandbox",   "auth-url", "no-qr",   "yes"};
  static const std::vector<Command> kCommands = {
      {.words = {"tty", ""},
       .resolvesConfig = true,
       .run = [](const Invocation& inv) { return HandleInteractive(inv, inv.line.simple); },
       .summary = "Start native interactive Claude Code TUI in current directory (Ctrl+] to detach)",
       .options = kInteractive,
       .example = "zu -w ~/project",
       .details = "Without a credential, on a terminal, the sign-in runs first and takes the options of zu login. "
                  "Ctrl+] leaves the session running; zu attach returns to it, zu kill stops it."},
      {.words = {"chat"},
       .resolvesConfig = true,
       .run = [](const Invocation& inv) { return HandleInteractive(inv, true); },
       .summary = "Start a session in the lightweight line chat (as --simple)",
       .options = kChat,
       .example = "zu -w ~/project chat",
       .details = "Type one prompt a line. /cancel stops the agent's turn, /exit leaves and ends the session; "
                  "a permission question is answered with y, n or a (always for that tool), and /cancel or "
                  "/exit while it waits deny it first."},
      {.words = {"acp"},
       .resolvesConfig = true,
       .run = HandleAcp,
       .summary = "Speak the Agent Client Protocol on standard input and output, for IDEs",
       .options = {"workspace", "config", "gateway", "insecure", "no-runner", "sandbox", "login", "auth-url", "no-qr",
                   "yes"},
       .example = "zu acp --no-runner",
       .details = "Started by an IDE, never asks anything. Without --workspace each session works in the folder "
                  "the IDE names. With --login it signs in as zu login does and ends: what an IDE runs in its "
                  "terminal when the user picks zu's sign-in."},
      {.words = {"ls", "sessions"},
       .resolvesConfig = true,
       .run = [](const Invocation& inv) { return HandleStatus(inv, true); },
       .summary = "List active sessions on vost-server",
       .options = {"config", "gateway", "insecure", "json"},
       .example = "zu ls --json session_id,mode"},
      {.words = {"status"},
       .resolvesConfig = true,
       .run = [](const Invocation& inv) { return HandleStatus(inv, false); },
       .summary = "Check connection & server health",
       .options = {"config", "gateway", "insecure", "sandbox", "json"},
       .example = "zu status --json gateway,signed_in"},
      {.words = {"kill", "stop"},
       .resolvesConfig = true,
       .run = HandleKill,
       .summary = "Stop one session, or all of your sessions",
       .operand = Operand::kSessionId,
       .options = {"session", "all", "config", "gateway", "insecure"},
       .example = "zu kill dev-0af0dddcf8fd",
       .details = "Without a session id it stops all of your sessions: on a terminal it lists them and asks "
                  "first; elsewhere it needs --all."},
      {.words = {"attach"},
       .resolvesConfig = true,
       .run = HandleAttach,
       .summary = "Return to a session you detached from or lost the connection to",
       .operand = Operand::kSessionId,
       .options = {"session", "config", "gateway", "insecure", "no-runner", "sandbox"},
       .example = "zu attach dev-0af0dddcf8fd",
       .details = "Without a session id it returns to the one session this machine left, or asks which on a "
                  "terminal."},
      {.words = {"login"},
       .resolvesConfig = false,
       .run = [](const Invocation& inv) { return HandleDeviceLogin(inv.line); },
       .summary = "WeChat QR sign-in (add --gateway wss://host/ws to save the server)",
       .options = {"auth-url", "gateway", "config", "insecure", "no-qr", "yes"},
       .example = "zu login --auth-url https://host/auth --gateway wss://host/ws",
       .details = "Without --gateway and none configured it asks for the address on a terminal and refuses "
                  "elsewhere; without a terminal it needs --yes. Both are settled before the QR code is shown."},
      {.words = {"logout"},
       .resolvesConfig = false,
       .run = [](const Invocation&) { return HandleLogout(); },
       .summary = "Remove local credentials (~/.zu/auth.json)",
       .example = "zu logout"},
      {.words = {"completion"},
       .resolvesConfig = false,
       .run = HandleCompletion,
       .summary = "Print the completion script for bash, zsh or fish",
       .operand = Operand::kShell,
       .example = "source <(zu completion bash)"},
      {.words = {"help"},
       .resolvesConfig = false,
       .run = HandleHelp,
       .summary = "Show the commands, or one command's options and an example",
       .operand = Operand::kCommand,
       .example = "zu help kill"},
      {.words = {"__complete-sessions"},
       .resolvesConfig = false,
       .run = HandleCompleteSessions,
       .options = {"workspace", "config", "gateway", "insecure"}},
      {.words = {"__manpage"}, .resolvesConfig = false, .run = HandleManPage},
  };
  return kCommands;
}

// The order is the manual's. An option without a summary is read but never offered.
constexpr Option kOptions[] = {
    {"workspace", "-w", &CommandLine::workspace, nullptr, "<dir>", ValueKind::kDirectory,
     "Local project root for tool execution (default: current directory)"},
    {"config", "-c", &CommandLine::config, nullptr, "<path>", ValueKind::kFile,
     "Custom config path (default: ~/.zu/config.json)"},
    {"session", "-s", nullptr, nullptr, "<session-id>", ValueKind::kText,
     "The session to act on, as the session-id argument", true},
    {"simple", "", nullptr, &CommandLine::simple, "", ValueKind::kNone,
     "Use lightweight non-PTY REPL instead of full TUI"},
    {"no-runner", "", nullptr, &CommandLine::noRunner, "", ValueKind::kNone,
     "Connect UI only without starting local tool runner"},
    {"sandbox", "", &CommandLine::sandbox, nullptr, "<auto|strict|off>", ValueKind::kText,
     "Run Bash commands in a bubblewrap sandbox: auto, strict or off (or ZU_SANDBOX)"},
    {"auth-url", "", &CommandLine::authUrl, nullptr, "<url>", ValueKind::kText,
     "Auth service base URL for \"zu login\" (or ZU_AUTH_URL)"},
    {"gateway", "", &CommandLine::gateway, nullptr, "<wss://...>", ValueKind::kText, "vost-server address to remember"},
    {"insecure", "", nullptr, &CommandLine::insecure, "", ValueKind::kNone,
     "Allow plaintext http:// / ws:// to non-loopback hosts (or ZU_INSECURE=1)"},
    {"no-qr", "", nullptr, &CommandLine::noQr, "", ValueKind::kNone,
     "Print the login URL instead of drawing a QR code"},
    {"yes", "", nullptr, &CommandLine::yes, "", ValueKind::kNone,
     "Skip the \"is this you?\" confirmation after scanning"},
    {"json", "", &CommandLine::jsonFields, &CommandLine::json, "[fields]", ValueKind::kText,
     "Print one JSON document instead of text; only the comma-separated fields when given"},
    {"all", "", nullptr, &CommandLine::all, "", ValueKind::kNone, "Stop all of your sessions without asking"},
    {"login", "", nullptr, &CommandLine::login, "", ValueKind::kNone,
     "Sign in as \"zu login\" does, then end (an IDE's terminal sign-in)"},
    {"help", "-h", nullptr, &CommandLine::help, "", ValueKind::kNone, "Show help"},
    {"version", "-v", nullptr, &CommandLine::version, "", ValueKind::kNone, "Show version"},
};

}  // namespace

bool IsEverywhere(const Option& option) { return option.name == "help" || option.name == "version"; }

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

std::vector<std::string_view> CommandWords() {
  std::vector<std::string_view> out;
  for (const Command& c : Commands()) {
    if (!IsListed(c)) continue;
    for (std::string_view w : c.words) {
      if (!w.empty()) out.push_back(w);
    }
  }
  return out;
}

std::span<const Option> Options() { return kOptions; }

bool Takes(const Command& command, const Option& option) {
  return IsEverywhere(option) || std::ranges::find(command.options, option.name) != command.options.end();
}

std::vector<const Option*> OptionsOf(const Command& command) {
  std::vector<const Option*> out;
  for (std::string_view name : command.options) {
    for (const Option& o : kOptions) {
      if (o.name == name) out.push_back(&o);
    }
  }
  for (const Option& o : kOptions) {
    if (IsEverywhere(o)) out.push_back(&o);
  }
  return out;
}

std::string Spelling(const Option& option) {
  std::string s;
  if (!option.shortForm.empty()) s = std::string(option.shortForm) + ", ";
  s += "--" + std::string(option.name);
  if (!option.placeholder.empty()) s += " " + std::string(option.placeholder);
  return s;
}

}  // namespace zu::cmd
