#pragma once
// The six tools the remote agent calls. Each takes the path guard, the backup directory
// ("" means no backups), the call's cancellation context, the chunk callback (may be
// empty), the time the dispatcher began the call and the call itself, and always returns a
// result: failures are results with ok false, never errors or exceptions.

#include <chrono>
#include <string>

#include "base/context.h"
#include "protocol/payloads.h"
#include "runner/security/path_guard.h"
#include "runner/tools/tool_io.h"

namespace zu::runner {

#define ZU_RUNNER_TOOL(name)                                                                                       \
  protocol::ToolResultPayload name(const PathGuard& guard, const std::string& backupDir, const base::Context& ctx, \
                                   const ChunkCallback& onChunk, std::chrono::steady_clock::time_point start,      \
                                   const protocol::ToolExecutePayload& call);

ZU_RUNNER_TOOL(execRead)
ZU_RUNNER_TOOL(execWrite)
ZU_RUNNER_TOOL(execEdit)
ZU_RUNNER_TOOL(execGlob)
ZU_RUNNER_TOOL(execGrep)
ZU_RUNNER_TOOL(execBash)
#undef ZU_RUNNER_TOOL

}  // namespace zu::runner
