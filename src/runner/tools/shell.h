#pragma once
// Which shell runs a Bash call's command line, and the environment the command gets.

#include <string>
#include <string_view>
#include <vector>

#include "runner/tools/process.h"

namespace zu::runner {

// The command line `command` in this platform's shell, as one argument: `bash` from the
// search path, else /bin/sh, with "-c"; on Windows Git Bash, else pwsh.exe or powershell.exe
// from the search path, else cmd.exe, the last three told first to write UTF-8 (the command
// follows that statement in the same argument). The search runs on every call; nothing is
// cached. One implementation per platform.
ProcessSpec NewShellCommand(const std::string& command);

// Whether the variable `name` stays out of a command's environment: always when its
// upper-cased name begins with "ZU_", "DREL_", "VOST_", "ANTHROPIC_" or "CLAUDE_CODE_" (the
// client's and the agent's secrets); unless `allow` names it (any letter case), when it leads to one of
// the user's agents or desktop sessions (SSH_AUTH_SOCK, GPG_AGENT_INFO,
// DBUS_SESSION_BUS_ADDRESS, DISPLAY, WAYLAND_DISPLAY, XAUTHORITY) or its name looks like a
// secret (it holds TOKEN, SECRET, PASSWORD, PASSWD or CREDENTIAL, or ends in _KEY).
bool WithheldFromCommands(std::string_view name, const std::vector<std::string>& allow);

// The runner's environment without the variables WithheldFromCommands names; entries
// without "=" are dropped, the rest kept in order.
std::vector<std::string> SanitizedBashEnv(const std::vector<std::string>& allow = {});

// The names SanitizedBashEnv leaves out of the runner's environment now, for the report;
// zu's own variables are not listed.
std::vector<std::string> WithheldVariableNames(const std::vector<std::string>& allow);

// The search-path lookup of a program: the first executable regular file named `name` in
// $PATH, empty entries meaning the current directory as for the shell itself; "" when none.
// On Windows the first file of that name in the ";"-separated PATH, never the current folder.
std::string FindInPath(const std::string& name);

}  // namespace zu::runner
