#pragma once
// What Read, Write and Edit share: hashes, backups and the conflict answer.

#include <chrono>
#include <string>
#include <string_view>

#include "protocol/payloads.h"
#include "runner/tools/file_write.h"
#include "runner/tools/tool_call.h"

namespace zu::runner {

// SHA-256 of `data` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);

// The backup file name for `file` (already resolved) at `now`:
// "20240305T091502.007Z_docs__guide__intro.txt.bak". The path is taken relative to the
// workspace root; outside it, or when the relative path begins with "..", the last element
// alone is used.
std::string BackupFileName(std::chrono::system_clock::time_point now, const std::string& workspaceRoot,
                           const std::string& file);

// Copies `oldContent` into `backupDir` (created 0700; file 0600) under BackupFileName.
// Does nothing when `backupDir` is empty; failures are ignored, a backup never fails a tool.
void CreateBackupSnapshot(const std::string& backupDir, const std::string& workspaceRoot, const std::string& file,
                          std::string_view oldContent);

// The refusal of a Write or Edit whose expected hash no longer matches the file on disk.
protocol::ToolResultPayload ConflictResult(const ToolCall& call, const std::string& expected,
                                           const std::string& actual);

}  // namespace zu::runner
