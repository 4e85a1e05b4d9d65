#include <algorithm>

#include "base/fs.h"
#include "protocol/types.h"
#include "runner/tools/file_ops.h"
#include "runner/tools/tool_fault.h"
#include "runner/tools/tools.h"

namespace zu::runner {
namespace {

// Byte offsets of where each line starts: line k (from 0) begins at starts[k]; a final
// "\n" opens one more, empty line, and an empty file is one empty line.
std::vector<size_t> LineStarts(const std::string& content) {
  std::vector<size_t> starts{0};
  for (size_t i = content.find('\n'); i != std::string::npos; i = content.find('\n', i + 1)) {
    starts.push_back(i + 1);
  }
  return starts;
}

}  // namespace

protocol::ToolResultPayload ExecRead(const ToolCall& call) {
  return CatchToolFault(call, [&]() -> protocol::ToolResultPayload {
    const base::Json& input = call.payload.input;
    std::string path = GetFilePath(input);
    if (path.empty()) return FailResult(call, protocol::code::kInvalidArgs, "missing path");
    auto resolved = call.guard.Resolve(path);
    if (!resolved) return MapPathErr(call, resolved.error());
    auto content = base::ReadFile(*resolved);
    if (!content) return MapPathErr(call, content.error());

    std::string hash = Sha256Hex(*content);
    std::vector<size_t> starts = LineStarts(*content);
    const int64_t total = static_cast<int64_t>(starts.size());
    int64_t startLine = GetInt(input, "offset").value_or(1);
    if (startLine < 1) startLine = 1;
    int64_t first = std::min(startLine - 1, total);
    int64_t end = total;
    if (auto limit = GetInt(input, "limit"); limit && *limit >= 1) {
      // Written so that a huge limit cannot overflow.
      end = *limit >= total - first ? total : first + *limit;
    }

    std::string output;
    if (end > first) {
      size_t from = starts[static_cast<size_t>(first)];
      // The last returned line ends before the "\n" that starts the next one.
      size_t to = end < total ? starts[static_cast<size_t>(end)] - 1 : content->size();
      output = content->substr(from, to - from);
    }
    protocol::ToolResultPayload r = OkResult(call, std::move(output));
    r.sha256 = hash;
    r.data = base::Json{{"total_lines", total}, {"start_line", startLine}, {"end_line", end}, {"sha256", hash}};
    return r;
  });
}

}  // namespace zu::runner
