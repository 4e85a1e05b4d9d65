#include "cmd/zu/command_line.h"

#include <string_view>

#include "cmd/zu/command_table.h"

namespace zu::cmd {
namespace {

// The order is the manual's. An option without a summary is read but never offered.
constexpr Option kOptions[] = {
    {"workspace", "-w", &CommandLine::workspace, nullptr, "<dir>", ValueKind::kDirectory,
     "Local project root for tool execution (default: current directory)"},
    {"config", "-c", &CommandLine::config, nullptr, "<path>", ValueKind::kFile,
     "Custom config path (default: ~/.zu/config.json)"},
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
    {"json", "", nullptr, &CommandLine::json, "", ValueKind::kNone,
     "Print one JSON document instead of text (ls, status)"},
    {"help", "-h", nullptr, &CommandLine::help, "", ValueKind::kNone, "Show help"},
    {"version", "-v", nullptr, &CommandLine::version, "", ValueKind::kNone, "Show version"},
    {"session", "-s", &CommandLine::session, nullptr},
    // Positional text is kept under this name, so "--args=x" sets it as well; text given
    // positionally wins.
    {"args", "", &CommandLine::args, nullptr},
};

const Option* FindOption(std::string_view name) {
  for (const Option& o : kOptions) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

// An option that has a short form, spelled short or long: these are recognised before
// any other rule, and a value option takes the next argument whatever it looks like.
const Option* FindSpelled(std::string_view arg) {
  for (const Option& o : kOptions) {
    if (o.shortForm.empty()) continue;
    if (arg == o.shortForm || (arg.starts_with("--") && arg.substr(2) == o.name)) return &o;
  }
  return nullptr;
}

bool IsSwitch(std::string_view name) {
  const Option* o = FindOption(name);
  return o != nullptr && o->flag != nullptr;
}

// Options nobody reads are consumed and dropped.
void Store(CommandLine& line, std::string_view name, std::string value) {
  const Option* o = FindOption(name);
  if (o == nullptr) return;
  if (o->flag != nullptr) {
    line.*(o->flag) = value == "true";
  } else {
    line.*(o->text) = std::move(value);
  }
}

bool LooksLikeOption(const std::string& arg) { return !arg.empty() && arg[0] == '-'; }

}  // namespace

std::span<const Option> Options() { return kOptions; }

std::string Spelling(const Option& option) {
  std::string s;
  if (!option.shortForm.empty()) s = std::string(option.shortForm) + ", ";
  s += "--" + std::string(option.name);
  if (!option.placeholder.empty()) s += " " + std::string(option.placeholder);
  return s;
}

CommandLine ParseCommandLine(const std::vector<std::string>& argsIn) {
  CommandLine line;
  size_t i = 0;
  if (!argsIn.empty() && !LooksLikeOption(argsIn[0])) {
    line.command = argsIn[0];
    i = 1;
  }
  std::string positional;
  for (; i < argsIn.size(); ++i) {
    const std::string& a = argsIn[i];
    const bool hasNext = i + 1 < argsIn.size();
    if (const Option* o = FindSpelled(a)) {
      if (o->flag != nullptr) {
        line.*(o->flag) = true;
        continue;
      }
      if (hasNext) {
        line.*(o->text) = argsIn[++i];
        continue;
      }
    }
    if (a.starts_with("--")) {
      const size_t eq = a.find('=');
      if (eq != std::string::npos) {
        Store(line, std::string_view(a).substr(2, eq - 2), a.substr(eq + 1));
        continue;
      }
      const std::string key = a.substr(2);
      if (IsSwitch(key)) {
        Store(line, key, "true");
      } else if (hasNext && !LooksLikeOption(argsIn[i + 1])) {
        Store(line, key, argsIn[++i]);
      } else {
        Store(line, key, "true");
      }
    } else if (LooksLikeOption(a)) {
      // Other short forms, a lone "-", and -s/-w/-c with nothing after them are dropped.
    } else {
      positional = positional.empty() ? a : positional + " " + a;
    }
  }
  if (!positional.empty()) line.args = positional;
  return line;
}

}  // namespace zu::cmd
