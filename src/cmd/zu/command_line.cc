#include "cmd/zu/command_line.h"

#include <string_view>

namespace zu::cmd {
namespace {

// One row per option the commands read: a value option fills `text`, a switch `flag`.
struct OptionSpec {
  std::string_view name;       // the long form without "--"
  std::string_view shortForm;  // "" when none
  std::string CommandLine::*text = nullptr;
  bool CommandLine::*flag = nullptr;
};

constexpr OptionSpec kOptions[] = {
    {"help", "-h", nullptr, &CommandLine::help},
    {"version", "-v", nullptr, &CommandLine::version},
    {"session", "-s", &CommandLine::session, nullptr},
    {"workspace", "-w", &CommandLine::workspace, nullptr},
    {"config", "-c", &CommandLine::config, nullptr},
    {"gateway", "", &CommandLine::gateway, nullptr},
    {"auth-url", "", &CommandLine::authUrl, nullptr},
    {"insecure", "", nullptr, &CommandLine::insecure},
    {"simple", "", nullptr, &CommandLine::simple},
    {"no-runner", "", nullptr, &CommandLine::noRunner},
    {"no-qr", "", nullptr, &CommandLine::noQr},
    {"yes", "", nullptr, &CommandLine::yes},
    // Positional text is kept under this name, so "--args=x" sets it as well; text given
    // positionally wins.
    {"args", "", &CommandLine::args, nullptr},
};

const OptionSpec* FindOption(std::string_view name) {
  for (const OptionSpec& o : kOptions) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

// An option that has a short form, spelled short or long: these are recognised before
// any other rule, and a value option takes the next argument whatever it looks like.
const OptionSpec* FindSpelled(std::string_view arg) {
  for (const OptionSpec& o : kOptions) {
    if (o.shortForm.empty()) continue;
    if (arg == o.shortForm || (arg.starts_with("--") && arg.substr(2) == o.name)) return &o;
  }
  return nullptr;
}

bool IsSwitch(std::string_view name) {
  const OptionSpec* o = FindOption(name);
  return o != nullptr && o->flag != nullptr;
}

// Options nobody reads are consumed and dropped.
void Store(CommandLine& line, std::string_view name, std::string value) {
  const OptionSpec* o = FindOption(name);
  if (o == nullptr) return;
  if (o->flag != nullptr) {
    line.*(o->flag) = value == "true";
  } else {
    line.*(o->text) = std::move(value);
  }
}

bool LooksLikeOption(const std::string& arg) { return !arg.empty() && arg[0] == '-'; }

}  // namespace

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
    if (const OptionSpec* o = FindSpelled(a)) {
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
