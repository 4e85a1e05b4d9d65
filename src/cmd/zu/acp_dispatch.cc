#include "cmd/zu/acp_dispatch.h"

#include <algorithm>
#include <string_view>
#include <utility>
#include <vector>

#include "base/crypto.h"
#include "protocol/types.h"
#include "runner/security/file_kind.h"
#include "runner/tools/tool_io.h"

namespace zu::cmd {

runner::ToolDispatcher AcpDispatcher(AcpOutputFn output, AcpReadTextFn readText) {
  return [output = std::move(output), readText = std::move(readText)](const runner::ToolCall& call) {
    runner::ToolCall mine = call;
    if (output) {
      mine.onChunk = [sent = call.onChunk, output, callId = call.payload.callId](const std::string& stream,
                                                                                 const std::string& chunk) {
        if (sent) sent(stream, chunk);
        output(callId, chunk);
      };
    }
    if (readText && call.payload.tool == protocol::tool::kRead) {
      if (auto fromEditor = ReadFromEditor(mine, readText)) return std::move(*fromEditor);
    }
    return runner::DispatchTool(mine);
  };
}

std::optional<protocol::ToolResultPayload> ReadFromEditor(const runner::ToolCall& call, const AcpReadTextFn& readText) {
  const base::Json& input = call.payload.input;
  const std::string path = runner::GetFilePath(input);
  if (path.empty()) return std::nullopt;
  auto opened = call.guard.Open(path, runner::OpenAs::kReadFile);
  if (!opened || runner::KindOf(opened->fd.Get()) != runner::FileKind::kRegular) return std::nullopt;
  // Asked by the path the guard resolved and opened, never by the name as the agent gave it.
  std::optional<std::string> text = readText(opened->path, call.ctx);
  if (!text) return std::nullopt;

  // Lines as the Read tool counts them: the pieces between line feeds.
  std::vector<std::string_view> lines;
  std::string_view rest = *text;
  for (size_t lf = rest.find('\n'); lf != std::string_view::npos; lf = rest.find('\n')) {
    lines.push_back(rest.substr(0, lf));
    rest.remove_prefix(lf + 1);
  }
  lines.push_back(rest);
  const int64_t total = static_cast<int64_t>(lines.size());
  const int64_t startLine = std::max<int64_t>(1, runner::GetInt(input, "offset").value_or(1));
  if (startLine > total) return std::nullopt;
  int64_t endLine = total;
  if (auto limit = runner::GetInt(input, "limit"); limit && *limit >= 1)
    endLine = std::min(total, startLine - 1 + *limit);

  std::string output;
  for (int64_t i = startLine - 1; i < endLine; ++i) {
    if (i > startLine - 1) output += '\n';
    output.append(lines[static_cast<size_t>(i)]);
    if (output.size() > kEditorReadMaxBytes) return std::nullopt;
  }
  protocol::ToolResultPayload r = runner::OkResult(call, std::move(output));
  // Of what the agent was shown: an edit based on unsaved text then meets the file on the
  // disk as a conflict, not as a silent mismatch.
  r.sha256 = base::Sha256Hex(*text);
  r.data = base::Json{{"total_lines", total},
                      {"start_line", startLine},
                      {"end_line", endLine},
                      {"sha256", r.sha256},
                      {"source", "editor"}};
  return r;
}

}  // namespace zu::cmd
