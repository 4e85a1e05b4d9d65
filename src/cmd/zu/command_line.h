#pragma once
// The command line, parsed once against the option table: a command word, options with
// values, on/off switches and the command's operand words. The parse itself never fails;
// what it could not make sense of is kept, in order, for CheckCommandLine to word once the
// command is known.

#include <string>
#include <vector>

namespace zu::cmd {

struct Option;

// One option as the user typed it.
struct GivenOption {
  std::string spelled;             // "-w", "--workspace", "--gatway" (without any "=value")
  const Option* option = nullptr;  // nullptr: no command takes an option of that name
  bool missingValue = false;       // it needs a value and none followed

  bool operator==(const GivenOption&) const = default;
};

struct CommandLine {
  std::string command;     // the first word that is neither an option nor an option's value
  std::string workspace;   // -w, --workspace
  std::string config;      // -c, --config
  std::string gateway;     // --gateway
  std::string authUrl;     // --auth-url
  std::string sandbox;     // --sandbox: "auto", "strict", "off"; checked where it is used
  std::string jsonFields;  // --json=FIELDS or --json FIELDS: comma-separated, "" for all
  // The operand words after the command word (a session id given with -s/--session among
  // them), joined by single blanks.
  std::string args;
  std::vector<std::string> words;  // the same words, one by one; empty ones are dropped
  std::vector<GivenOption> given;  // every option typed, in order
  bool help = false;               // -h, --help
  bool version = false;            // -v, --version
  bool insecure = false;           // --insecure
  bool simple = false;             // --simple
  bool noRunner = false;           // --no-runner
  bool noQr = false;               // --no-qr
  bool yes = false;                // --yes
  bool json = false;               // --json
  bool all = false;                // --all
  bool login = false;              // --login (acp)

  bool operator==(const CommandLine&) const = default;
};

// Never fails. A switch given with "=" is on only for the exact text "true"; a later
// occurrence of an option replaces an earlier one; "--" ends the options.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

}  // namespace zu::cmd
