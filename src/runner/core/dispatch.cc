#include "runner/core/dispatch.h"

#include <chrono>
#include <string_view>

#include "base/strings.h"
#include "protocol/types.h"
#include "runner/tools/tool_fault.h"
#include "runner/tools/tools.h"

namespace zu::runner {
namespace {

using ToolFn = protocol::ToolResultPayload (*)(const PathGuard&, const std::string&, const base::Context&,
                                               const ChunkCallback&, std::chrono::steady_clock::time_point,
                                               const protocol::ToolExecutePayload&);

struct ToolEntry {
  std::string_view name;
  ToolFn fn;
};

constexpr ToolEntry kTools[] = {
    {protocol::tool::kRead, execRead}, {protocol::tool::kWrite, execWrite}, {protocol::tool::kEdit, execEdit},
    {protocol::tool::kGlob, execGlob}, {protocol::tool::kGrep, execGrep},   {protocol::tool::kBash, execBash},
};

}  // namespace

protocol::ToolResultPayload DispatchTool(const PathGuard& guard, const std::string& backupDir, const base::Context& ctx,
                                         const ChunkCallback& onChunk,
                                         const protocol::ToolExecutePayload& call) noexcept {
  const auto start = std::chrono::steady_clock::now();
  // A tool that throws must cost the agent one failed call, not the user's whole session.
  protocol::ToolResultPayload result = CatchToolFault(call, start, [&]() -> protocol::ToolResultPayload {
    for (const ToolEntry& tool : kTools) {
      if (call.tool == tool.name) return tool.fn(guard, backupDir, ctx, onChunk, start, call);
    }
    return FailResultTimed(call, protocol::code::kInvalidArgs, "unsupported tool " + base::Quote(call.tool), start);
  });
  // Whatever happened, the answer must still name the call it answers.
  if (result.callId.empty()) {
    try {
      result.callId = call.callId;
    } catch (...) {
    }
  }
  return result;
}

}  // namespace zu::runner
