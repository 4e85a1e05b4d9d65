#pragma once
// The command line, parsed once by the hand-made grammar: a command word, a few options
// with values, on/off switches, everything else positional.

#include <string>
#include <vector>

namespace zu::cmd {

struct CommandLine {
  std::string command;    // the first argument unless it begins with "-"; "" when none
  std::string workspace;  // -w, --workspace
  std::string config;     // -c, --config
  std::string session;    // -s, --session: no command reads it, the value is consumed all the same
  std::string gateway;    // --gateway
  std::string authUrl;    // --auth-url
  std::string sandbox;    // --sandbox: "auto", "strict", "off"; checked where it is used
  std::string args;       // the positional arguments joined by single blanks
  bool help = false;      // -h, --help
  bool version = false;   // -v, --version
  bool insecure = false;  // --insecure
  bool simple = false;    // --simple
  bool noRunner = false;  // --no-runner
  bool noQr = false;      // --no-qr
  bool yes = false;       // --yes
  bool json = false;      // --json

  bool operator==(const CommandLine&) const = default;
};

// Never fails: unexpected arguments are dropped or consumed. A switch given with "=" is on
// only for the exact text "true"; a later occurrence of an option replaces an earlier one.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

}  // namespace zu::cmd
