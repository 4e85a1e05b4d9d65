#include <string>
#include <vector>

#include "cmd/zu/run.h"
#include "runner/tools/sandbox.h"

int main(int argc, char** argv) {
  // Inside the Bash sandbox this binary also serves as the process that starts the commands.
  if (auto code = zu::runner::SandboxHostMain(argc, argv)) return *code;
  return zu::cmd::Main(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
}
