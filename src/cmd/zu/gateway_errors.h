#pragma once
// How zu words what the gateway said, or failed to say, so that the user reads its message
// and the next step, never a JSON dump or the name of one of zu's layers.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "gateway/types.h"

namespace zu::cmd {

// A failed session request. An account-state refusal becomes its sentence with exit code 3;
// AUTH_UNAVAILABLE is "登录服务暂时不可用：<message>"; any other refusal shows the gateway's
// message; a request without an answer, or with one that cannot be used, says so with the
// gateway's address and what to check. Other errors come back unchanged.
base::Error MapTenantError(const base::Error& err, std::string_view gateway);

// What a refusal of the session list or of a stop says: the "message" of its JSON body, else
// its "code", else the body as text, else the status line.
std::string RefusalDetail(const gateway::Refusal& refusal);

// A refusal about the account rather than the request: a revoked sign-in (401) or a code
// with an account-state sentence, as that sentence with exit code 3.
std::optional<base::Error> AccountRefusal(const gateway::Refusal& refusal);

}  // namespace zu::cmd
