#pragma once
// Which shell runs a Bash call's command line, and the environment the command gets.

#include <string>
#include <vector>

#include "runner/tools/process.h"

namespace zu::runner {

// The command line `command` in this platform's shell, as one argument: `bash` from the
// search path, else /bin/sh, with "-c"; on Windows Git Bash, else pwsh.exe or powershell.exe
// from the search path, else cmd.exe, the last three told first to write UTF-8 (the command
// follows that statement in the same argument). The search runs on every call; nothing is
// cached. One implementation per platform.
ProcessSpec NewShellCommand(const std::string& command);

// The runner's environment without the variables whose upper-cased name begins with
// "ZU_", "DREL_", "VOST_", "ANTHROPIC_" or "CLAUDE_CODE_" (the client's and the agent's
// secrets); entries without "=" are dropped, the rest kept in order.
std::vector<std::string> SanitizedBashEnv();

// The search-path lookup of a program: the first executable regular file named `name` in
// $PATH, empty entries meaning the current directory as for the shell itself; "" when none.
// On Windows the first file of that name in the ";"-separated PATH, never the current folder.
std::string FindInPath(const std::string& name);

}  // namespace zu::runner
