#include <algorithm>
#include <optional>
#include <string>
#include <string_view>

#include "base/path.h"
#include "protocol/types.h"
#include "runner/search/glob.h"
#include "runner/search/grep.h"
#include "runner/search/walk.h"
#include "runner/security/file_kind.h"
#include "runner/tools/tool_fault.h"
#include "runner/tools/tools.h"

namespace zu::runner {
namespace {

// Enough matches for an agent to act on; a broader search should be narrowed, not paged.
constexpr size_t kGrepMaxMatches = 1000;

// `path` relative to `root`, which contains it, with "/" separators.
std::string RelativeTo(const std::string& root, const std::string& path) {
  if (path == root) return ".";
  size_t skip = root.size() + (base::ToSlash(root).ends_with('/') ? 0 : 1);
  return base::ToSlash(path.substr(std::min(skip, path.size())));
}

// The matching lines of one file, each line's end noted. A line is "name:number:text" and
// only the text is free of "\n" (a file name may hold one), so the ends are found by
// skipping the name, the number and the text.
void SearchFile(const GrepMatcher& m, const std::string& name, std::string_view content, FileFindings& found) {
  size_t count = 0;
  m.SearchContent(name, content, found.text, count, kGrepMaxMatches);
  const std::string& t = found.text;
  size_t pos = 0;
  for (size_t i = 0; i < count; ++i) {
    pos += (i == 0 ? 0 : 1) + name.size() + 1;
    while (pos < t.size() && t[pos] != ':') ++pos;
    size_t nl = t.find('\n', pos + 1);
    pos = nl == std::string::npos ? t.size() : nl;
    found.lineEnds.push_back(pos);
  }
}

}  // namespace

protocol::ToolResultPayload ExecGrep(const ToolCall& call) {
  return CatchToolFault(call, [&]() -> protocol::ToolResultPayload {
    const base::Json& input = call.payload.input;
    std::string pattern = GetString(input, "pattern");
    if (pattern.empty()) return FailResult(call, protocol::code::kInvalidArgs, "missing pattern");
    if (GetBool(input, "ignore_case") && !pattern.starts_with("(?i)")) pattern.insert(0, "(?i)");
    auto matcher = GrepMatcher::Compile(pattern);
    if (!matcher) return FailResult(call, protocol::code::kInvalidArgs, matcher.error().Text());

    // A filter that does not compile filters nothing.
    std::optional<GlobMatcher> filter;
    if (std::string glob = GetString(input, "glob"); !glob.empty()) {
      if (auto m = GlobMatcher::Compile(glob)) filter = std::move(*m);
    }

    const PathGuard& guard = call.guard;
    // The search root is opened before it is looked at, and looked at as opened.
    auto opened = guard.Open(GetString(input, "path"), OpenAs::kReadAny);
    if (!opened) return MapPathErr(call, opened.error());
    const std::string& root = opened->path;

    std::string out;
    size_t count = 0;
    if (KindOf(opened->fd.Get()) == FileKind::kDirectory) {
      opened->fd.Reset();
      const GrepMatcher& m = *matcher;
      WalkSafeFilesInOrder(
          guard, root, SearchWalkThreads(), FileWorkCost::kReadsFile,
          [&m, &filter, &guard](const WalkEntry& e, std::string& buf, FileFindings& found) {
            if (filter && !filter->Matches(e.relPath) && !filter->Matches(e.name)) return;
            if (!e.isRegular) return;
            auto content = ReadSearchableFile(guard, e, kGrepMaxFileBytes, buf);
            if (content) SearchFile(m, e.relPath, *content, found);
          },
          [&out, &count](FileFindings& found) {
            // A file may bring more lines than the limit leaves room for: keep the first ones.
            const size_t keep = std::min(found.lineEnds.size(), kGrepMaxMatches - count);
            if (!out.empty()) out += '\n';
            out.append(found.text, 0, found.lineEnds[keep - 1]);
            count += keep;
            return count < kGrepMaxMatches;
          });
    } else {
      std::string buf;
      if (auto content = ReadSearchableFd(opened->fd.Get(), kGrepMaxFileBytes, buf)) {
        matcher->SearchContent(RelativeTo(guard.WorkspaceRoot(), root), *content, out, count, kGrepMaxMatches);
      }
    }

    protocol::ToolResultPayload r = OkResult(call, std::move(out));
    r.data = base::Json{{"matches", count}};
    return r;
  });
}

}  // namespace zu::runner
