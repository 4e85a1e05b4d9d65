#pragma once
// Reading the gateway's answers into records. Keys a record lacks are ignored; a key of
// the wrong type fails the decode, like a strict typed decoder would.

#include <string_view>

#include "base/error.h"
#include "vostapi/types.h"

namespace zu::vostapi {

[[nodiscard]] base::Result<Tokens> DecodeTokens(std::string_view body);
// Never fails: whatever decodes is kept, the rest stays empty.
Error DecodeErrorAnswer(int status, std::string_view body);

}  // namespace zu::vostapi
