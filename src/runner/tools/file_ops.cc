#include "runner/tools/file_ops.h"

#include <cstdio>

#include "base/crypto.h"
#include "base/fs.h"
#include "protocol/types.h"
#include "runner/tools/tool_io.h"

namespace zu::runner {

std::string Sha256Hex(std::string_view data) { return base::Sha256Hex(data); }

std::string BackupFileName(std::chrono::system_clock::time_point now, const std::string& workspaceRoot,
                           const std::string& file) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(now);
  const auto day = floor<days>(ms);
  const year_month_day date(day);
  const hh_mm_ss timeOfDay(ms - day);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02uT%02d%02d%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(timeOfDay.hours().count()), static_cast<int>(timeOfDay.minutes().count()),
                static_cast<int>(timeOfDay.seconds().count()), static_cast<int>(timeOfDay.subseconds().count()));

  std::string root = base::CleanPath(workspaceRoot);
  std::string path = base::CleanPath(file);
  std::string rel;
  if (path == root) {
    rel = ".";
  } else if (path.starts_with(root == "/" ? root : root + "/")) {
    rel = path.substr(root == "/" ? 1 : root.size() + 1);
  }
  // A relative name that cannot be formed, or that begins with "..", gives way to the
  // file's last element; "..dir/x.txt" counts too, since its name begins that way.
  if (rel.empty() || rel.starts_with("..")) rel = base::BaseName(path);
  std::string flat;
  for (char c : rel) {
    if (c == '/' || c == '\\') {
      flat += "__";
    } else if (c == ':') {
      flat += '_';
    } else {
      flat += c;
    }
  }
  return std::string(stamp) + "_" + flat + ".bak";
}

void CreateBackupSnapshot(const std::string& backupDir, const std::string& workspaceRoot, const std::string& file,
                          std::string_view oldContent) {
  if (backupDir.empty()) return;
  std::string name = BackupFileName(std::chrono::system_clock::now(), workspaceRoot, file);
  if (!MakeDirs(backupDir, 0700)) return;
  (void)WriteFileInPlace(base::JoinPath(backupDir, name), oldContent, 0600);
}

protocol::ToolResultPayload ConflictResult(const ToolCall& call, const std::string& expected,
                                           const std::string& actual) {
  protocol::ToolResultPayload r =
      FailResultTimed(call, protocol::code::kConflict, "file modified on disk since last Read (SHA-256 mismatch)");
  r.actualSha256 = actual;
  r.error->expectedSha256 = expected;
  r.error->actualSha256 = actual;
  return r;
}

}  // namespace zu::runner
