#pragma once
// Shell completion: the scripts for bash, zsh and fish, written from the command and
// option tables, and the hidden helper the scripts ask for session identifiers.

#include <string>
#include <string_view>

#include "base/error.h"
#include "cmd/zu/commands.h"

namespace zu::cmd {

// The completion script for "bash", "zsh" or "fish"; any other name is an error.
[[nodiscard]] base::Result<std::string> CompletionScript(std::string_view shell);

// zu completion <shell>: prints the script.
base::Status HandleCompletion(const Invocation& inv);

// zu __complete-sessions: the identifiers of the user's sessions on the gateway, one a line.
// It runs while the user waits at a Tab, so it gives up quickly and stays silent on every
// failure: a completion that prints an error would write it into the user's command line.
base::Status HandleCompleteSessions(const Invocation& inv);

}  // namespace zu::cmd
