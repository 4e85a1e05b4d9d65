#include <algorithm>
#include <string>
#include <vector>

#include "base/strings.h"
#include "protocol/types.h"
#include "runner/tools/search_glob.h"
#include "runner/tools/search_walk.h"
#include "runner/tools/tool_fault.h"
#include "runner/tools/tools.h"

namespace zu::runner {
namespace {

// Enough for an agent to see the shape of any tree, small enough for one message.
constexpr size_t kGlobMaxPaths = 2000;

}  // namespace

protocol::ToolResultPayload execGlob(const PathGuard& guard, const std::string& /*backupDir*/,
                                     const base::Context& /*ctx*/, const ChunkCallback& /*onChunk*/,
                                     std::chrono::steady_clock::time_point start,
                                     const protocol::ToolExecutePayload& call) {
  return CatchToolFault(call, start, [&]() -> protocol::ToolResultPayload {
    const std::string tool(protocol::tool::kGlob);
    std::string pattern = GetString(call.input, "pattern");
    if (pattern.empty()) return FailResult(call, protocol::code::kInvalidArgs, "missing pattern");

    std::string root = guard.WorkspaceRoot();
    if (std::string path = GetString(call.input, "path"); !path.empty()) {
      auto resolved = guard.Resolve(path);
      if (!resolved) return MapPathErr(call.callId, tool, resolved.error(), start);
      root = std::move(*resolved);
    }
    auto re = CompileGlobRegex(pattern);
    if (!re) return FailResult(call, protocol::code::kInvalidArgs, re.error().Text());

    std::vector<std::string> paths;
    WalkSafeFiles(guard, root, [&](const WalkEntry& e) {
      if (GlobMatches(**re, e.relPath)) paths.push_back(e.relPath);
      return paths.size() < kGlobMaxPaths;
    });
    std::sort(paths.begin(), paths.end());

    protocol::ToolResultPayload r = OkResult(call, base::Join(paths, "\n"), start);
    r.tool = tool;
    r.data = base::Json{{"count", paths.size()}};
    return r;
  });
}

}  // namespace zu::runner
