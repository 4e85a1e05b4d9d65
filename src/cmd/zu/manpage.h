#pragma once
// The manual page zu(1), written from the command and option tables; the build runs
// "zu __manpage" to make it, so the page and the program cannot drift apart.

#include <string>

#include "base/error.h"
#include "cmd/zu/commands.h"

namespace zu::cmd {

// The page in roff with the man macros.
std::string ManPage();

// zu __manpage: prints ManPage().
base::Status HandleManPage(const Invocation& inv);

}  // namespace zu::cmd
