#include <string>

#include "base/fs.h"
#include "protocol/types.h"
#include "runner/security/file_kind.h"
#include "runner/tools/file_ops.h"
#include "runner/tools/line_range.h"
#include "runner/tools/tool_fault.h"
#include "runner/tools/tools.h"

namespace zu::runner {
namespace {

// What the agent needs to read on after a cut: which lines it got and where to go on.
std::string TruncationNote(const LineRange& r, int64_t startLine) {
  const std::string size = std::to_string(r.totalBytes) + " bytes, " + std::to_string(r.totalLines) + " lines";
  if (r.lastLineCut) {
    return "\n[output truncated: line " + std::to_string(r.endLine) + " is longer than " +
           std::to_string(kReadMaxOutputBytes) + " bytes of text and was cut; the file has " + size + "]";
  }
  return "\n[output truncated at " + std::to_string(kReadMaxOutputBytes) + " bytes of text: lines " +
         std::to_string(startLine) + "-" + std::to_string(r.endLine) + " shown; the file has " + size +
         "; read on with offset " + std::to_string(r.endLine + 1) + "]";
}

// Room kept for the note within the cap.
constexpr size_t kNoteRoom = 256;

}  // namespace

protocol::ToolResultPayload ExecRead(const ToolCall& call) {
  return CatchToolFault(call, [&]() -> protocol::ToolResultPayload {
    const base::Json& input = call.payload.input;
    std::string path = GetFilePath(input);
    if (path.empty()) return FailResult(call, protocol::code::kInvalidArgs, "missing path");
    auto opened = call.guard.Open(path, OpenAs::kReadFile);
    if (!opened) return MapPathErr(call, opened.error());
    // Only a regular file has an end: a FIFO or a device could hold the call for ever or
    // hand out bytes without end.
    if (const FileKind kind = KindOf(opened->fd.Get()); kind != FileKind::kRegular) {
      if (kind == FileKind::kDirectory) return MapPathErr(call, base::PathError("read", opened->path, EISDIR));
      return MapPathErr(call, NotRegularFile("read", opened->path, kind));
    }

    int64_t startLine = GetInt(input, "offset").value_or(1);
    if (startLine < 1) startLine = 1;
    std::optional<int64_t> limit = GetInt(input, "limit");
    if (limit && *limit < 1) limit.reset();
    auto range = ReadLineRange(opened->fd.Get(), opened->path, startLine - 1, limit, kReadMaxOutputBytes - kNoteRoom);
    if (!range) return MapPathErr(call, range.error());

    std::string output = std::move(range->text);
    if (range->truncated) output += TruncationNote(*range, startLine);
    protocol::ToolResultPayload r = OkResult(call, std::move(output));
    r.sha256 = range->sha256;
    r.data = base::Json{{"total_lines", range->totalLines},
                        {"start_line", startLine},
                        {"end_line", range->endLine},
                        {"sha256", range->sha256}};
    if (range->truncated) {
      r.data["truncated"] = true;
      r.data["total_bytes"] = range->totalBytes;
    }
    return r;
  });
}

}  // namespace zu::runner
