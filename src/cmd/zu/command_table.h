#pragma once
// The one table of commands and the one table of options. Dispatch and the parser read
// them, and so do the shell completions and the manual page, so a command or option added
// here is offered everywhere at once.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cmd/zu/command_line.h"
#include "cmd/zu/commands.h"

namespace zu::cmd {

// What a command's positional text names, so that completion can offer it.
enum class Operand {
  kNone,
  kSessionId,  // one of the user's sessions on the gateway, optional
  kShell,      // bash, zsh or fish
};

struct Command {
  std::vector<std::string_view> words;  // the name, then its aliases; compared exactly
  // Sign-in and sign-out run before the configuration is resolved, so they never warn about
  // a project file.
  bool resolvesConfig;
  base::Status (*run)(const Invocation&);
  std::string_view summary = {};  // one line, for completion and the manual page
  Operand operand = Operand::kNone;
};

// Every command, in the order the manual lists them. A name beginning with "_" is a helper
// for the completion scripts and the build: it runs, but is never offered or listed.
std::span<const Command> Commands();
bool IsListed(const Command& command);
// The command one of whose words is `word`, or nullptr.
const Command* FindCommand(std::string_view word);

// The kind of value an option takes, so that completion can offer files or folders.
enum class ValueKind { kNone, kText, kFile, kDirectory };

// One row per option the commands read: a value option fills `text`, a switch `flag`.
struct Option {
  std::string_view name;       // the long form without "--"
  std::string_view shortForm;  // "" when none
  std::string CommandLine::*text = nullptr;
  bool CommandLine::*flag = nullptr;
  std::string_view placeholder = {};  // the value's name in help texts, "<dir>"
  ValueKind kind = ValueKind::kNone;
  std::string_view summary = {};  // "" for options no user is meant to type
};

std::span<const Option> Options();

// "-w, --workspace <dir>" or "--simple": how help texts spell an option.
std::string Spelling(const Option& option);

}  // namespace zu::cmd
