#include <algorithm>
#include <string>
#include <vector>

#include "base/strings.h"
#include "protocol/types.h"
#include "runner/search/glob.h"
#include "runner/search/walk.h"
#include "runner/tools/tool_fault.h"
#include "runner/tools/tools.h"

namespace zu::runner {
namespace {

// Enough for an agent to see the shape of any tree, small enough for one message.
constexpr size_t kGlobMaxPaths = 2000;

}  // namespace

protocol::ToolResultPayload ExecGlob(const ToolCall& call) {
  return CatchToolFault(call, [&]() -> protocol::ToolResultPayload {
    std::string pattern = GetString(call.payload.input, "pattern");
    if (pattern.empty()) return FailResult(call, protocol::code::kInvalidArgs, "missing pattern");

    std::string root = call.guard.WorkspaceRoot();
    if (std::string path = GetString(call.payload.input, "path"); !path.empty()) {
      auto resolved = call.guard.Resolve(path);
      if (!resolved) return MapPathErr(call, resolved.error());
      root = std::move(*resolved);
    }
    auto matcher = GlobMatcher::Compile(pattern);
    if (!matcher) return FailResult(call, protocol::code::kInvalidArgs, matcher.error().Text());

    std::vector<std::string> paths;
    const GlobMatcher& glob = *matcher;
    WalkSafeFilesInOrder(
        call.guard, root, SearchWalkThreads(), FileWorkCost::kLikeHandOver,
        [&glob](const WalkEntry& e, std::string&, FileFindings& found) {
          if (glob.Matches(e.relPath)) found.AddLine(e.relPath);
        },
        [&paths](FileFindings& found) {
          paths.push_back(std::move(found.text));
          return paths.size() < kGlobMaxPaths;
        });
    std::sort(paths.begin(), paths.end());

    protocol::ToolResultPayload r = OkResult(call, base::Join(paths, "\n"));
    r.data = base::Json{{"count", paths.size()}};
    return r;
  });
}

}  // namespace zu::runner
