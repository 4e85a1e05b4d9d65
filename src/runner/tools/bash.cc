#include "runner/tools/tools.h"

#include "protocol/types.h"

namespace zu::runner {

protocol::ToolResultPayload execBash(const PathGuard& /*guard*/, const std::string& /*backupDir*/,
                                     const base::Context& /*ctx*/, const ChunkCallback& /*onChunk*/,
                                     std::chrono::steady_clock::time_point start,
                                     const protocol::ToolExecutePayload& call) {
  return failResultTimed(call, protocol::code::kExecutionError, "tool \"Bash\" is not available in this build", start);
}

}  // namespace zu::runner
