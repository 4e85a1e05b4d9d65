#pragma once
// The machine-readable forms of "ls" and "status" (--json): one JSON document with
// snake_case keys that keep their names and order from one release to the next. The
// credential's token is never among them.

#include <string>
#include <vector>

#include "config/resolve.h"
#include "login/records.h"
#include "protocol/payloads.h"

namespace zu::cmd {

// {"sessions": [...]}, every field the gateway reported for each session, in its order.
std::string SessionsJson(const std::vector<protocol::SessionSummary>& sessions);

// What "status" found out. `auth` is null when nobody is signed in; `sessions` is null
// when the list was not asked for (gateway offline or nobody signed in).
struct StatusFacts {
  const config::ResolvedClientConfig& config;
  bool online = false;
  const login::AuthFile* auth = nullptr;
  const std::vector<protocol::SessionSummary>* sessions = nullptr;
};

std::string StatusJson(const StatusFacts& facts);

}  // namespace zu::cmd
