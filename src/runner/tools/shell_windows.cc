#include "runner/tools/shell.h"

namespace zu::runner {

// The shell choice (Git Bash, PowerShell, cmd.exe) comes with process start on Windows;
// until then the command goes to cmd.exe, which ChildProcess::Start refuses plainly.
ProcessSpec NewShellCommand(const std::string& command) {
  ProcessSpec spec;
  spec.path = "cmd.exe";
  spec.argv = {spec.path, "/c", command};
  return spec;
}

}  // namespace zu::runner
