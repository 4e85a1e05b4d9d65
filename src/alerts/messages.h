#pragma once
// The sentence a user sees for an account-state code from the gateway.

#include <string>
#include <string_view>

#include "base/json.h"

namespace zu::alerts {

// The user-facing sentence for `code` (compared exactly), or "" for a code this table
// does not know, so the caller falls back to its own wording.
std::string Message(std::string_view code, const base::Json& params);

}  // namespace zu::alerts
