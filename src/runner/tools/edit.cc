#include <cerrno>

#include "base/fd_io.h"
#include "base/fs.h"
#include "protocol/types.h"
#include "runner/security/file_kind.h"
#include "runner/tools/backup.h"
#include "runner/tools/file_ops.h"
#include "runner/tools/file_pieces.h"
#include "runner/tools/text_replace.h"
#include "runner/tools/tool_fault.h"
#include "runner/tools/tools.h"

namespace zu::runner {
namespace {

// The whole of the open file `fd`, when it is no larger than `limit`.
base::Result<std::string> ReadWhole(int fd, const std::string& path, uint64_t limit) {
  std::string content;
  auto read = ReadPieces(fd, path, [&content, limit](std::string_view piece) {
    if (content.size() + piece.size() > limit) return false;
    content.append(piece);
    return true;
  });
  if (!read) return base::Fail(read.error());
  if (*read) return content;
  return base::Fail(base::Error::Typed(
      base::SysErrno{EFBIG},
      "read " + path + ": the file is larger than " + std::to_string(limit) + " bytes, the most Edit changes"));
}

}  // namespace

protocol::ToolResultPayload ExecEdit(const ToolCall& call) {
  return CatchToolFault(call, [&]() -> protocol::ToolResultPayload {
    const base::Json& input = call.payload.input;
    std::string path = GetFilePath(input);
    std::optional<std::string> oldString = GetStringAllowEmpty(input, "old_string");
    std::optional<std::string> newString = GetStringAllowEmpty(input, "new_string");
    if (path.empty() || !oldString || !newString) {
      return FailResult(call, protocol::code::kInvalidArgs, "missing path, old_string, or new_string");
    }
    auto parent = call.guard.OpenParent(path, false, 0755);
    if (!parent) return MapPathErr(call, parent.error());
    auto file = OpenEntryAt(parent->dir.Get(), parent->name, parent->path, OpenAs::kReadFile);
    if (!file) return MapPathErr(call, file.error());
    const FileKind kind = KindOf(file->Get());
    if (kind == FileKind::kDirectory) return MapPathErr(call, base::PathError("read", parent->path, EISDIR));
    if (kind != FileKind::kRegular) return MapPathErr(call, NotRegularFile("read", parent->path, kind));
    auto content = ReadWhole(file->Get(), parent->path, kEditMaxFileBytes);
    if (!content) return MapPathErr(call, content.error());
    file->Reset();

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
    // Known before anything is built: a short request must not make a huge file.
    const size_t replaced = all ? count : 1;
    const uint64_t resultSize =
        content->size() - replaced * oldString->size() + static_cast<uint64_t>(replaced) * newString->size();
    if (resultSize > kEditMaxFileBytes) {
      return refuse("the edited file would be " + std::to_string(resultSize) + " bytes; Edit writes at most " +
                    std::to_string(kEditMaxFileBytes));
    }

    CreateBackupSnapshot(call.backupDir, call.guard.WorkspaceRoot(), parent->path, *content);
    std::string updated = ReplaceOccurrences(*content, *oldString, *newString, all);
    if (auto st = WriteFileAt(parent->dir.Get(), parent->name, parent->path, updated, 0644); !st) {
      return MapPathErr(call, st.error());
    }
    std::string hash = Sha256Hex(updated);
    protocol::ToolResultPayload r = OkResult(call, "Edited " + path + " (sha256=" + hash + ")");
    r.sha256 = hash;
    return r;
  });
}

}  // namespace zu::runner
