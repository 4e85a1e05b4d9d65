#pragma once
// Reading the gateway's answers into records. Keys a record lacks are ignored; a key of
// the wrong type fails the decode, like a strict typed decoder would.

#include <string_view>
#include <vector>

#include "base/error.h"
#include "gateway/types.h"
#include "protocol/payloads.h"

namespace zu::gateway {

[[nodiscard]] base::Result<Tokens> DecodeTokens(std::string_view body);
// Never fails: whatever decodes is kept, the rest stays empty.
Error DecodeErrorAnswer(int status, std::string_view body);
// The "sessions" of a session list answer; absent or null is an empty list.
[[nodiscard]] base::Result<std::vector<protocol::SessionSummary>> DecodeSessionList(std::string_view body);

}  // namespace zu::gateway
