#pragma once
// The help pages: one per command (synopsis, what it does, its options, an example) and an
// overview of them all, written from the command and option tables.

#include <string>

#include "base/error.h"
#include "cmd/zu/commands.h"

namespace zu::cmd {

struct Command;

// The page of one command.
std::string HelpPage(const Command& command);

// Every listed command with its summary, the options every command takes, and where to
// look next.
std::string HelpOverview();

// zu help [command]: the overview, or the page of the command named.
base::Status HandleHelp(const Invocation& inv);

}  // namespace zu::cmd
