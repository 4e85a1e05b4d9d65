#include "base/fs.h"
#include "protocol/types.h"
#include "runner/tools/file_ops.h"
#include "runner/tools/text_replace.h"
#include "runner/tools/tool_fault.h"
#include "runner/tools/tools.h"

namespace zu::runner {

protocol::ToolResultPayload execEdit(const PathGuard& guard, const std::string& backupDir, const base::Context& /*ctx*/,
                                     const ChunkCallback& /*onChunk*/, std::chrono::steady_clock::time_point start,
                                     const protocol::ToolExecutePayload& call) {
  return CatchToolFault(call, start, [&]() -> protocol::ToolResultPayload {
    std::string path = GetFilePath(call.input);
    std::optional<std::string> oldString = GetStringAllowEmpty(call.input, "old_string");
    std::optional<std::string> newString = GetStringAllowEmpty(call.input, "new_string");
    if (path.empty() || !oldString || !newString) {
      return FailResult(call, protocol::code::kInvalidArgs, "missing path, old_string, or new_string");
    }
    auto resolved = guard.Resolve(path);
    if (!resolved) return MapPathErr(call.callId, call.tool, resolved.error(), start);
    auto content = base::ReadFile(*resolved);
    if (!content) return MapPathErr(call.callId, call.tool, content.error(), start);

    std::string actual = Sha256Hex(*content);
    std::string expected = ExpectedSha256(call);
    if (!expected.empty() && expected != actual) return ConflictResult(call, expected, actual, start);

    auto refuse = [&](std::string message) {
      protocol::ToolResultPayload r = FailResultTimed(call, protocol::code::kInvalidArgs, std::move(message), start);
      r.actualSha256 = actual;
      return r;
    };
    size_t count = CountOccurrences(*content, *oldString);
    if (count == 0) return refuse("old_string not found in file");
    bool all = GetBool(call.input, "replace_all");
    if (count > 1 && !all) {
      return refuse("old_string appears " + std::to_string(count) +
                    " times; set replace_all=true or provide more context");
    }

    CreateBackupSnapshot(backupDir, guard.WorkspaceRoot(), *resolved, *content);
    std::string updated = ReplaceOccurrences(*content, *oldString, *newString, all);
    if (auto st = WriteFileNoFollow(*resolved, updated, 0644); !st) {
      return MapPathErr(call.callId, call.tool, st.error(), start);
    }
    std::string hash = Sha256Hex(updated);
    protocol::ToolResultPayload r = OkResult(call, "Edited " + path + " (sha256=" + hash + ")", start);
    r.sha256 = hash;
    return r;
  });
}

}  // namespace zu::runner
