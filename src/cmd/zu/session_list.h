#pragma once
// The session list's line for one session, shared by "ls" and "attach".

#include <string>

#include "protocol/payloads.h"

namespace zu::cmd {

// "  - <id padded to 24> account=... mode=<padded to 6> clients=N runner=B runtime=B\n".
std::string SessionLine(const protocol::SessionSummary& s);

}  // namespace zu::cmd
