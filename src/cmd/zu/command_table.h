#pragma once
// The one table of commands and the one table of options. Dispatch, the parser and the
// help pages read them, and so do the shell completions and the manual page, so a command
// or option added here is offered and described everywhere at once.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cmd/zu/command_line.h"
#include "cmd/zu/commands.h"

namespace zu::cmd {

// What a command's operand words name, so that completion can offer them and the parser
// knows whether the command takes any.
enum class Operand {
  kNone,       // no words: a word after the command is an error
  kSessionId,  // one of the user's sessions on the gateway, optional
  kShell,      // bash, zsh or fish
  kCommand,    // a command's name, optional
};

struct Command {
  std::vector<std::string_view> words;  // the name, then its aliases; compared exactly
  // Sign-in and sign-out run before the configuration is resolved, so they never warn about
  // a project file.
  bool resolvesConfig;
  base::Status (*run)(const Invocation&);
  std::string_view summary = {};  // one line, for help, completion and the manual page
  Operand operand = Operand::kNone;
  // The long names of the options it takes; --help and --version are taken everywhere.
  std::vector<std::string_view> options = {};
  std::string_view example = {};  // one command line for its help page
  std::string_view details = {};  // what else its help page says; sentences, may be empty
};

// Every command, in the order the manual lists them. A name beginning with "_" is a helper
// for the completion scripts and the build: it runs, but is never offered or listed.
std::span<const Command> Commands();
bool IsListed(const Command& command);
// The command one of whose words is `word`, or nullptr.
const Command* FindCommand(std::string_view word);
// The words of the listed commands, "" (no command) left out.
std::vector<std::string_view> CommandWords();

// The kind of value an option takes, so that completion can offer files or folders.
enum class ValueKind { kNone, kText, kFile, kDirectory };

// One row per option. A value option fills `text`, a switch `flag`; an option with both is
// a switch whose value may follow it (--json[=FIELDS]); one with neither puts its value
// among the operand words (-s/--session).
struct Option {
  std::string_view name;       // the long form without "--"
  std::string_view shortForm;  // "" when none
  std::string CommandLine::*text = nullptr;
  bool CommandLine::*flag = nullptr;
  std::string_view placeholder = {};  // the value's name in help texts, "<dir>"
  ValueKind kind = ValueKind::kNone;
  std::string_view summary = {};
  bool valueIsOperand = false;
};

std::span<const Option> Options();
// Whether the option takes a value (an optional one included).
bool TakesValue(const Option& option);
// --help and --version, which every command takes.
bool IsEverywhere(const Option& option);
// The options `command` takes, in its own order, --help and --version last.
std::vector<const Option*> OptionsOf(const Command& command);
bool Takes(const Command& command, const Option& option);

// "-w, --workspace <dir>" or "--simple": how help texts spell an option.
std::string Spelling(const Option& option);

}  // namespace zu::cmd
