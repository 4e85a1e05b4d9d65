#include "base/fs.h"
#include "protocol/types.h"
#include "runner/tools/file_ops.h"
#include "runner/tools/text_replace.h"
#include "runner/tools/tool_fault.h"
#include "runner/tools/tools.h"

namespace zu::runner {

protocol::ToolResultPayload ExecEdit(const ToolCall& call) {
  return CatchToolFault(call, [&]() -> protocol::ToolResultPayload {
    const base::Json& input = call.payload.input;
    std::string path = GetFilePath(input);
    std::optional<std::string> oldString = GetStringAllowEmpty(input, "old_string");
    std::optional<std::string> newString = GetStringAllowEmpty(input, "new_string");
    if (path.empty() || !oldString || !newString) {
      return FailResult(call, protocol::code::kInvalidArgs, "missing path, old_string, or new_string");
    }
    auto resolved = call.guard.Resolve(path);
    if (!resolved) return MapPathErr(call, resolved.error());
    auto content = base::ReadFile(*resolved);
    if (!content) return MapPathErr(call, content.error());

    std::string actual = Sha256Hex(*content);
    std::string expected = ExpectedSha256(call.payload);
    if (!expected.empty() && expected != actual) return ConflictResult(call, expected, actual);

    auto refuse = [&](std::string message) {
      protocol::ToolResultPayload r = FailResultTimed(call, protocol::code::kInvalidArgs, std::move(message));
      r.actualSha256 = actual;
      return r;
    };
    size_t count = CountOccurrences(*content, *oldString);
    if (count == 0) return refuse("old_string not found in file");
    bool all = GetBool(input, "replace_all");
    if (count > 1 && !all) {
      return refuse("old_string appears " + std::to_string(count) +
                    " times; set replace_all=true or provide more context");
    }

    CreateBackupSnapshot(call.backupDir, call.guard.WorkspaceRoot(), *resolved, *content);
    std::string updated = ReplaceOccurrences(*content, *oldString, *newString, all);
    if (auto st = WriteFileNoFollow(*resolved, updated, 0644); !st) {
      return MapPathErr(call, st.error());
    }
    std::string hash = Sha256Hex(updated);
    protocol::ToolResultPayload r = OkResult(call, "Edited " + path + " (sha256=" + hash + ")");
    r.sha256 = hash;
    return r;
  });
}

}  // namespace zu::runner
