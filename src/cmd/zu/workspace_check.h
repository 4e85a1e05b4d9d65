#pragma once
// A session's runner hands the agent's commands the whole workspace: one that is the home
// folder or the file system's root needs the user's explicit word.

#include "base/error.h"
#include "cmd/zu/commands.h"

namespace zu::cmd {

// Nothing when `inv`'s workspace is an ordinary folder or no runner is started. The home
// folder or the root is refused when it is only the current folder; named with --workspace
// it needs --yes or a yes on the terminal.
base::Status CheckWorkspaceChoice(const Invocation& inv);

}  // namespace zu::cmd
