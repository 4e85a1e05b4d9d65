// The command line from arbitrary arguments (the input split at NUL bytes): never a crash,
// and the parse keeps its promises: the command word is one of the arguments, the same
// arguments parse the same way, and the check against the command found words its verdict.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <algorithm>

#include "cmd/zu/command_check.h"
#include "cmd/zu/command_line.h"
#include "cmd/zu/command_table.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(current);

  const zu::cmd::CommandLine line = zu::cmd::ParseCommandLine(args);
  if (!line.command.empty() && std::ranges::find(args, line.command) == args.end()) {
    std::fprintf(stderr, "command word %s is not one of the arguments\n", line.command.c_str());
    std::abort();
  }
  if (zu::cmd::ParseCommandLine(args) != line) {
    std::fprintf(stderr, "the same arguments parsed two ways\n");
    std::abort();
  }
  if (const zu::cmd::Command* command = zu::cmd::FindCommand(line.command)) {
    auto checked = zu::cmd::CheckCommandLine(line, *command);
    if (!checked && checked.error().Text().empty()) {
      std::fprintf(stderr, "a refused command line without a message\n");
      std::abort();
    }
  }
  return 0;
}
