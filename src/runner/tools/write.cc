#include <cerrno>
#include <variant>

#include "base/crypto.h"
#include "base/fd_io.h"
#include "base/fs.h"
#include "protocol/types.h"
#include "runner/security/file_kind.h"
#include "runner/tools/backup.h"
#include "runner/tools/file_ops.h"
#include "runner/tools/file_pieces.h"
#include "runner/tools/tool_fault.h"
#include "runner/tools/tools.h"

namespace zu::runner {
namespace {

bool IsMissing(const base::Error& err) {
  const base::SysErrno* no = err.As<base::SysErrno>();
  return no != nullptr && no->value == ENOENT;
}

// The hash of the open file `fd`, read from its start to its end in pieces.
base::Result<std::string> HashOpenFile(int fd, const std::string& path) {
  base::Sha256Stream hash;
  auto read = ReadPieces(fd, path, [&hash](std::string_view piece) {
    hash.Update(piece);
    return true;
  });
  if (!read) return base::Fail(read.error());
  return hash.FinishHex();
}

}  // namespace

protocol::ToolResultPayload ExecWrite(const ToolCall& call) {
  return CatchToolFault(call, [&]() -> protocol::ToolResultPayload {
    std::string path = GetFilePath(call.payload.input);
    std::optional<std::string> content = GetStringAllowEmpty(call.payload.input, "content");
    if (path.empty() || !content) return FailResult(call, protocol::code::kInvalidArgs, "missing path or content");
    std::string expected = ExpectedSha256(call.payload);

    // The folder is opened first and the file looked at inside it: a file that is not
    // there yet (its folders included) is the one case where the write creates.
    auto parent = call.guard.OpenParent(path, false, 0755);
    bool exists = false;
    if (parent) {
      auto old = OpenEntryAt(parent->dir.Get(), parent->name, parent->path, OpenAs::kReadFile);
      if (old) {
        const FileKind kind = KindOf(old->Get());
        if (kind == FileKind::kDirectory) return MapPathErr(call, base::PathError("read", parent->path, EISDIR));
        if (kind != FileKind::kRegular) return MapPathErr(call, NotRegularFile("read", parent->path, kind));
        auto actual = HashOpenFile(old->Get(), parent->path);
        if (!actual) return MapPathErr(call, actual.error());
        if (!expected.empty() && expected != *actual) return ConflictResult(call, expected, *actual);
        CopyBackupSnapshot(call.backupDir, call.guard.WorkspaceRoot(), parent->path, old->Get(),
                           base::FileSize(old->Get()).value_or(kBackupMaxFileBytes + 1));
        exists = true;
      } else if (!IsMissing(old.error())) {
        // Only a file that is not there may be created; any other failure (no permission,
        // a link that appeared since the path was resolved) is reported, and nothing is
        // written over it.
        return MapPathErr(call, old.error());
      }
    } else {
      const base::Error* err = std::get_if<base::Error>(&parent.error());
      if (err == nullptr || !IsMissing(*err)) return MapPathErr(call, parent.error());
    }
    if (!exists) {
      parent = call.guard.OpenParent(path, true, 0755);
      if (!parent) return MapPathErr(call, parent.error());
    }
    if (auto st = WriteFileAt(parent->dir.Get(), parent->name, parent->path, *content, 0644); !st) {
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
