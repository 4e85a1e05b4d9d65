#pragma once
// Copies of what Write and Edit replace, in the session's backup folder, within a budget:
// a session's folder and the whole backup store each keep to a size, oldest copies going
// first, so backups can never fill the disk however much an agent writes.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace zu::runner {

// A file larger than this is not copied: its backup would crowd out every other.
inline constexpr uint64_t kBackupMaxFileBytes = uint64_t{64} << 20;
// What one session's backup folder may hold.
inline constexpr uint64_t kBackupSessionBudgetBytes = uint64_t{256} << 20;
// What all sessions' backup folders together may hold, checked when a runner starts.
inline constexpr uint64_t kBackupTotalBudgetBytes = uint64_t{1} << 30;

// The backup file name for `file` (already resolved) at `now`:
// "20240305T091502.007Z_docs__guide__intro.txt.bak". The path is taken relative to the
// workspace root; outside it, or when the relative path begins with "..", the last element
// alone is used.
std::string BackupFileName(std::chrono::system_clock::time_point now, const std::string& workspaceRoot,
                           const std::string& file);

// Copies `oldContent` into `backupDir` (created 0700; file 0600) under BackupFileName, then
// keeps the folder within its budget. Does nothing when `backupDir` is empty or the content
// is over kBackupMaxFileBytes; failures are ignored, a backup never fails a tool.
void CreateBackupSnapshot(const std::string& backupDir, const std::string& workspaceRoot, const std::string& file,
                          std::string_view oldContent);

// The same for the content of the open file `fd` (`size` bytes, read from its start), so
// that a file being replaced is copied without holding it in memory.
void CopyBackupSnapshot(const std::string& backupDir, const std::string& workspaceRoot, const std::string& file, int fd,
                        uint64_t size);

// What every session's backups under `dir` (one folder per session) hold together.
uint64_t BackupBytes(const std::string& dir);

// Removes the oldest backups of `dir`'s files until they hold at most `budget` bytes; with
// `sessions`, `dir` holds one folder per session and all of them count together (an
// emptied session folder is removed). Returns the bytes held afterwards.
uint64_t PruneBackups(const std::string& dir, uint64_t budget, bool sessions);

}  // namespace zu::runner
