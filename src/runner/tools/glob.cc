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
  return catchToolFault(call, start, [&]() -> protocol::ToolResultPayload {
    const std::string tool(protocol::tool::kGlob);
    std::string pattern = getString(call.input, "pattern");
    if (pattern.empty()) return failResult(call, protocol::code::kInvalidArgs, "missing pattern");

    std::string root = guard.WorkspaceRoot();
    if (std::string path = getString(call.input, "path"); !path.empty()) {
      auto resolved = guard.Resolve(path);
      if (!resolved) return mapPathErr(call.call_id, tool, resolved.error(), start);
      root = std::move(*resolved);
    }
    auto re = compileGlobRegex(pattern);
    if (!re) return failResult(call, protocol::code::kInvalidArgs, re.error().Text());

    std::vector<std::string> paths;
    walkSafeFiles(guard, root, [&](const WalkEntry& e) {
      if (globMatches(**re, e.relPath)) paths.push_back(e.relPath);
      return paths.size() < kGlobMaxPaths;
    });
    std::sort(paths.begin(), paths.end());

    protocol::ToolResultPayload r = okResult(call, base::Join(paths, "\n"), start);
    r.tool = tool;
    r.data = base::Json{{"count", paths.size()}};
    return r;
  });
}

}  // namespace zu::runner
