#pragma once
// Which URLs may carry the user's tokens: no plaintext to other machines without explicit
// permission, and a session's WebSocket URL must name the configured gateway.

#include <string>
#include <string_view>

#include "base/error.h"

namespace zu::config {

// Whether a host, with or without a port, names this machine. No name is looked up.
bool IsLoopbackHost(std::string_view host);
// The scheme and plaintext policy for a configured URL.
base::Status CheckTransport(std::string_view url, bool insecure);
// Whether the session's WebSocket URL is acceptable for the configured gateway.
base::Status ValidateWsUrl(std::string_view gateway, std::string_view wsUrl);
// The user's explicit permission for plaintext: the --insecure switch, else ZU_INSECURE or
// DREL_INSECURE set to 1 or true.
bool AllowInsecure(bool insecureFlag);

}  // namespace zu::config
