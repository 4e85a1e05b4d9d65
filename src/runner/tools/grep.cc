#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>

#include "base/fs.h"
#include "protocol/types.h"
#include "runner/tools/search_glob.h"
#include "runner/tools/search_grep.h"
#include "runner/tools/search_walk.h"
#include "runner/tools/tool_fault.h"
#include "runner/tools/tools.h"

namespace zu::runner {
namespace {

// Enough matches for an agent to act on; a broader search should be narrowed, not paged.
constexpr size_t kGrepMaxMatches = 1000;

// `path` relative to `root`, which contains it, with "/" separators.
std::string RelativeTo(const std::string& root, const std::string& path) {
  if (path == root) return ".";
  size_t skip = root.size() + (root.ends_with('/') ? 0 : 1);
  return path.substr(std::min(skip, path.size()));
}

}  // namespace

protocol::ToolResultPayload execGrep(const PathGuard& guard, const std::string& /*backupDir*/,
                                     const base::Context& /*ctx*/, const ChunkCallback& /*onChunk*/,
                                     std::chrono::steady_clock::time_point start,
                                     const protocol::ToolExecutePayload& call) {
  return CatchToolFault(call, start, [&]() -> protocol::ToolResultPayload {
    const std::string tool(protocol::tool::kGrep);
    std::string pattern = GetString(call.input, "pattern");
    if (pattern.empty()) return FailResult(call, protocol::code::kInvalidArgs, "missing pattern");
    if (GetBool(call.input, "ignore_case") && !pattern.starts_with("(?i)")) pattern.insert(0, "(?i)");
    auto matcher = GrepMatcher::Compile(pattern);
    if (!matcher) return FailResult(call, protocol::code::kInvalidArgs, matcher.error().Text());

    // A filter that does not compile filters nothing.
    std::unique_ptr<RE2> filter;
    if (std::string glob = GetString(call.input, "glob"); !glob.empty()) {
      if (auto re = CompileGlobRegex(glob)) filter = std::move(*re);
    }

    std::string root = guard.WorkspaceRoot();
    if (std::string path = GetString(call.input, "path"); !path.empty()) {
      auto resolved = guard.Resolve(path);
      if (!resolved) return MapPathErr(call.callId, tool, resolved.error(), start);
      root = std::move(*resolved);
    }
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0) {
      return MapPathErr(call.callId, tool, base::PathError("stat", root, errno), start);
    }

    std::string out;
    size_t count = 0;
    std::string buf;
    if (S_ISDIR(st.st_mode)) {
      WalkSafeFiles(guard, root, [&](const WalkEntry& e) {
        if (filter && !GlobMatches(*filter, e.relPath) && !GlobMatches(*filter, e.name)) return true;
        if (!e.isRegular) return true;
        auto content = ReadSearchableFile(e.isLink ? -1 : e.dirFd, e.name, e.fullPath, buf);
        if (content) matcher->SearchContent(e.relPath, *content, out, count, kGrepMaxMatches);
        return count < kGrepMaxMatches;
      });
    } else if (auto content = ReadSearchableFile(-1, nullptr, root, buf)) {
      matcher->SearchContent(RelativeTo(guard.WorkspaceRoot(), root), *content, out, count, kGrepMaxMatches);
    }

    protocol::ToolResultPayload r = OkResult(call, std::move(out), start);
    r.tool = tool;
    r.data = base::Json{{"matches", count}};
    return r;
  });
}

}  // namespace zu::runner
