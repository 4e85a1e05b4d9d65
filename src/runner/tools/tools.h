#pragma once
// The six tools the remote agent calls. Each always returns a result: failures are results
// with ok false, never errors or exceptions.

#include "protocol/payloads.h"
#include "runner/tools/tool_call.h"

namespace zu::runner {

protocol::ToolResultPayload ExecRead(const ToolCall& call);
protocol::ToolResultPayload ExecWrite(const ToolCall& call);
protocol::ToolResultPayload ExecEdit(const ToolCall& call);
protocol::ToolResultPayload ExecGlob(const ToolCall& call);
protocol::ToolResultPayload ExecGrep(const ToolCall& call);
protocol::ToolResultPayload ExecBash(const ToolCall& call);

}  // namespace zu::runner
