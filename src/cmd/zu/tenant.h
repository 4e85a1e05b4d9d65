#pragma once
// Pieces of the session start and teardown.

#include <string>

#include "base/error.h"
#include "cmd/zu/commands.h"
#include "config/resolve.h"
#include "gateway/types.h"

namespace zu::cmd {

// No usable credential: recognised by identity, never shown to the user.
extern const base::Sentinel kErrNotLoggedIn;

struct TenantAttempt {
  bool handled = false;  // false: no usable credential yet, nothing remote exists
  base::Status result;
};

// A new session's tokens. kErrNotLoggedIn without a valid credential; without a gateway, the
// sentence naming --gateway with `authUrl` filled in.
base::Result<gateway::Tokens> TenantTokens(bool insecure, const config::ResolvedClientConfig& cfg,
                                           std::string_view authUrl);
// A 403 handshake refusal whose JSON body has "code" "TTY_DISABLED".
bool IsTtyDisabledError(const base::Error& err);
// Deletes the remote session with the client token; reports nothing.
void StopTenantSession(const gateway::Tokens& tokens);
TenantAttempt TryTenantInteractive(const Invocation& inv, bool chatWanted);

}  // namespace zu::cmd
