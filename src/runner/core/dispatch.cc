#include "runner/core/dispatch.h"

#include <string_view>

#include "base/strings.h"
#include "protocol/types.h"
#include "runner/tools/tool_fault.h"
#include "runner/tools/tools.h"

namespace zu::runner {
namespace {

struct ToolEntry {
  std::string_view name;
  protocol::ToolResultPayload (*run)(const ToolCall&);
};

constexpr ToolEntry kTools[] = {
    {protocol::tool::kRead, ExecRead}, {protocol::tool::kWrite, ExecWrite}, {protocol::tool::kEdit, ExecEdit},
    {protocol::tool::kGlob, ExecGlob}, {protocol::tool::kGrep, ExecGrep},   {protocol::tool::kBash, ExecBash},
};

}  // namespace

protocol::ToolResultPayload DispatchTool(const ToolCall& call) noexcept {
  // A tool that throws must cost the agent one failed call, not the user's whole session.
  protocol::ToolResultPayload result = CatchToolFault(call, [&]() -> protocol::ToolResultPayload {
    for (const ToolEntry& tool : kTools) {
      if (call.payload.tool == tool.name) return tool.run(call);
    }
    return FailResultTimed(call, protocol::code::kInvalidArgs, "unsupported tool " + base::Quote(call.payload.tool));
  });
  // Whatever happened, the answer must still name the call it answers.
  if (result.callId.empty()) {
    try {
      result.callId = call.payload.callId;
    } catch (...) {
    }
  }
  return result;
}

}  // namespace zu::runner
