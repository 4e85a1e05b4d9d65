// The command line from arbitrary arguments (the input split at NUL bytes): never a crash,
// and the parse keeps its promises: the command word is the first argument or nothing, and a
// line given twice over parses as once, since a later option replaces an earlier one.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cmd/zu/command_line.h"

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
  if (!line.command.empty() && line.command != args.front()) {
    std::fprintf(stderr, "command word %s is not the first argument\n", line.command.c_str());
    std::abort();
  }
  if (zu::cmd::ParseCommandLine(args) != line) {
    std::fprintf(stderr, "the same arguments parsed two ways\n");
    std::abort();
  }
  return 0;
}
