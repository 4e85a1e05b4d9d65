#pragma once
// Picks the tool a call names and runs it.

#include <functional>

#include "protocol/payloads.h"
#include "runner/tools/tool_call.h"

namespace zu::runner {

// Runs one call with the tool named exactly (case-sensitive) by `call.payload.tool` and
// always returns a result, never an error: an unknown name gives "INVALID_ARGS"
// "unsupported tool %q", and anything a tool throws, running out of memory included,
// becomes an "EXECUTION_ERROR" result.
protocol::ToolResultPayload DispatchTool(const ToolCall& call) noexcept;

// DispatchTool's shape, so the runner can be given another dispatcher.
using ToolDispatcher = std::function<protocol::ToolResultPayload(const ToolCall& call)>;

}  // namespace zu::runner
