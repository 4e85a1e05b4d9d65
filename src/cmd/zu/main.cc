#include "cmd/zu/run.h"
#include "runner/tools/sandbox.h"

int main(int argc, char** argv) {
  // Inside the Bash sandbox this binary also serves as the process that starts the commands.
  if (auto code = zu::runner::SandboxHostMain(argc, argv)) return *code;
  return zu::cmd::Main(argc, argv);
}
