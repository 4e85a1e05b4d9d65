#include <cerrno>

#include "base/fs.h"
#include "protocol/types.h"
#include "runner/tools/file_ops.h"
#include "runner/tools/tool_fault.h"
#include "runner/tools/tools.h"

namespace zu::runner {

protocol::ToolResultPayload ExecWrite(const ToolCall& call) {
  return CatchToolFault(call, [&]() -> protocol::ToolResultPayload {
    std::string path = GetFilePath(call.payload.input);
    std::optional<std::string> content = GetStringAllowEmpty(call.payload.input, "content");
    if (path.empty() || !content) return FailResult(call, protocol::code::kInvalidArgs, "missing path or content");
    auto resolved = call.guard.Resolve(path);
    if (!resolved) return MapPathErr(call, resolved.error());
    std::string expected = ExpectedSha256(call.payload);

    auto old = base::ReadFile(*resolved);
    if (old) {
      std::string actual = Sha256Hex(*old);
      if (!expected.empty() && expected != actual) return ConflictResult(call, expected, actual);
      CreateBackupSnapshot(call.backupDir, call.guard.WorkspaceRoot(), *resolved, *old);
    } else {
      // Only a file that is not there may be created; any other read failure (a
      // directory, no permission) is reported, and nothing is written over it.
      const base::SysErrno* no = old.error().As<base::SysErrno>();
      if (no == nullptr || no->value != ENOENT) return MapPathErr(call, old.error());
    }

    if (auto st = MakeDirs(base::DirName(*resolved), 0755); !st) {
      return MapPathErr(call, st.error());
    }
    if (auto st = WriteFileNoFollow(*resolved, *content, 0644); !st) {
      return MapPathErr(call, st.error());
    }
    std::string hash = Sha256Hex(*content);
    protocol::ToolResultPayload r =
        OkResult(call, "Wrote " + std::to_string(content->size()) + " bytes to " + path + " (sha256=" + hash + ")");
    r.sha256 = hash;
    return r;
  });
}

}  // namespace zu::runner
