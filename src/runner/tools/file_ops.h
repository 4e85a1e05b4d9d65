#pragma once
// File helpers shared by Read, Write and Edit: hashes, whole-file writes, backups and the
// conflict answer.

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"
#include "protocol/payloads.h"

namespace zu::runner {

// SHA-256 of `data` as 64 lower-case hexadecimal digits.
std::string Sha256Hex(std::string_view data);

// Replaces the file at `path` with `data`. A new file is created with `mode` (under the
// umask); an existing one keeps its permission bits, and its new content goes to a
// temporary file beside it that is renamed over it only when complete, so a failed write
// leaves the old content in place. A symbolic link in the last component is refused.
base::Status WriteFileNoFollow(const std::string& path, std::string_view data, int mode);

// Creates `dir` and its missing parents with `mode`; errors carry base::SysErrno.
base::Status MakeDirs(const std::string& dir, int mode);

// The backup file name for `file` (already resolved) at `now`:
// "20240305T091502.007Z_docs__guide__intro.txt.bak".
std::string BackupFileName(std::chrono::system_clock::time_point now, const std::string& workspaceRoot,
                           const std::string& file);

// Copies `oldContent` into `backupDir` (created 0700; file 0600) under backupFileName.
// Does nothing when `backupDir` is empty; failures are ignored, a backup never fails a tool.
void CreateBackupSnapshot(const std::string& backupDir, const std::string& workspaceRoot, const std::string& file,
                          std::string_view oldContent);

// The refusal of a Write or Edit whose expected hash no longer matches the file on disk.
protocol::ToolResultPayload ConflictResult(const protocol::ToolExecutePayload& call, const std::string& expected,
                                           const std::string& actual, std::chrono::steady_clock::time_point start);

}  // namespace zu::runner
