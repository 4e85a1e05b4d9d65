#include "runner/tools/tools.h"

#include "protocol/types.h"

namespace zu::runner {

protocol::ToolResultPayload execWrite(const PathGuard& /*guard*/, const std::string& /*backupDir*/,
                                     const base::Context& /*ctx*/, const ChunkCallback& /*onChunk*/,
                                     std::chrono::steady_clock::time_point start,
                                     const protocol::ToolExecutePayload& call) {
  return failResultTimed(call, protocol::code::kExecutionError, "tool \"Write\" is not available in this build", start);
}

}  // namespace zu::runner
