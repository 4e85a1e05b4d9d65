/*
 * Checks the environment first, so a non-empty NO_COLOR skips the terminal query.
 */
#include "ptyx/color.h"

#include "base/env.h"
#include "base/strings.h"
#include "ptyx/terminal.h"

namespace zu::ptyx {

bool ColorAllowed(int fd) { return base::Getenv("NO_COLOR").empty() && IsTerminal(fd); }

}  // namespace zu::ptyx
