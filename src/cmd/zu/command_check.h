#pragma once
// What the user typed, checked against what the command takes, and worded so that the
// message says what to run next.

#include <string>
#include <string_view>

#include "base/error.h"
#include "cmd/zu/command_line.h"
#include "cmd/zu/command_table.h"

namespace zu::cmd {

// The first option `command` does not take (or no command takes), the first option given
// without its value, else the first word when the command takes none: an error with exit
// code 2 and a line naming the command's help. Success when nothing is amiss.
base::Status CheckCommandLine(const CommandLine& line, const Command& command);

// "unknown command "x"\n\n<usage>"; a line suggesting a near command follows the usage.
base::Error UnknownCommandError(std::string_view word);

// "See "zu kill --help"." for the word the user typed; "See "zu --help"." without one.
std::string HelpHint(std::string_view word);

}  // namespace zu::cmd
