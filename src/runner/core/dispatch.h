#pragma once
// Picks the tool a call names and runs it.

#include <functional>
#include <string>

#include "base/context.h"
#include "protocol/payloads.h"
#include "runner/security/path_guard.h"
#include "runner/tools/tool_io.h"

namespace zu::runner {

// Runs one call with the tool named exactly (case-sensitive) by `call.tool` and always
// returns a result, never an error: an unknown name gives "INVALID_ARGS"
// "unsupported tool %q", and anything a tool throws, running out of memory included,
// becomes an "EXECUTION_ERROR" result. `onChunk` may be empty.
protocol::ToolResultPayload DispatchTool(const PathGuard& guard, const std::string& backupDir, const base::Context& ctx,
                                         const ChunkCallback& onChunk,
                                         const protocol::ToolExecutePayload& call) noexcept;

// DispatchTool's shape, so the runner can be given another dispatcher.
using ToolDispatcher = std::function<protocol::ToolResultPayload(const PathGuard& guard, const std::string& backupDir,
                                                                 const base::Context& ctx, const ChunkCallback& onChunk,
                                                                 const protocol::ToolExecutePayload& call)>;

}  // namespace zu::runner
