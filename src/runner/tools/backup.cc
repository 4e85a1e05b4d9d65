#include "runner/tools/backup.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

#include "base/atomic_file.h"
#include "base/fd_io.h"
#include "base/fs.h"
#include "base/fs_path.h"
#include "runner/search/walk.h"
#include "runner/security/path_rules.h"
#include "runner/tools/file_pieces.h"
#include "runner/tools/file_write.h"

namespace zu::runner {
namespace {

namespace fs = std::filesystem;

// The folder to write into, made when missing; false when it cannot be.
bool Prepare(const std::string& backupDir) { return !backupDir.empty() && MakeDirs(backupDir, 0700).has_value(); }

struct Held {
  fs::path path;
  std::string name;  // begins with the time stamp, so names sort oldest first
  uint64_t size;
};

// The backups in `dir` (and, with `sessions`, in each folder of it), a write under way
// passed over.
std::vector<Held> List(const fs::path& dir, bool sessions) {
  std::vector<Held> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& e = *it;
    std::error_code kind;
    if (sessions) {
      if (e.is_directory(kind) && !e.is_symlink(kind)) {
        for (Held& h : List(e.path(), false)) out.push_back(std::move(h));
      }
      continue;
    }
    const std::string name = base::PathText(e.path().filename());
    if (IsWriteInProgressName(name) || !e.is_regular_file(kind) || e.is_symlink(kind)) continue;
    std::error_code sizeEc;
    const uint64_t size = e.file_size(sizeEc);
    if (!sizeEc) out.push_back(Held{e.path(), name, size});
  }
  return out;
}

void Finish(const std::string& backupDir) { (void)PruneBackups(backupDir, kBackupSessionBudgetBytes, false); }

}  // namespace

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
  } else if (IsWithin(root, path)) {
    // The root with its separator ("/ws/", "C:\ws\"; a bare "/" stays as it is).
    rel = path.substr(JoinComponent(root, "").size());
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
  if (oldContent.size() > kBackupMaxFileBytes || !Prepare(backupDir)) return;
  const std::string name = BackupFileName(std::chrono::system_clock::now(), workspaceRoot, file);
  (void)base::WriteFileAtomic(base::JoinPath(backupDir, name), oldContent, 0600);
  Finish(backupDir);
}

void CopyBackupSnapshot(const std::string& backupDir, const std::string& workspaceRoot, const std::string& file, int fd,
                        uint64_t size) {
  if (size > kBackupMaxFileBytes || !Prepare(backupDir)) return;
  const std::string name = BackupFileName(std::chrono::system_clock::now(), workspaceRoot, file);
  auto writer = base::AtomicFileWriter::Create(base::JoinPath(backupDir, name), 0600);
  if (!writer || !base::Rewind(fd)) return;
  uint64_t copied = 0;
  auto read = ReadPieces(fd, file, [&](std::string_view piece) {
    copied += piece.size();
    // A file that grew past the limit while it was copied is not kept half.
    return copied <= kBackupMaxFileBytes && writer->Write(piece).has_value();
  });
  if (!read || !*read || !writer->Commit()) return;
  Finish(backupDir);
}

uint64_t BackupBytes(const std::string& dir) {
  uint64_t total = 0;
  if (dir.empty()) return total;
  for (const Held& h : List(base::FsPath(dir), true)) total += h.size;
  return total;
}

uint64_t PruneBackups(const std::string& dir, uint64_t budget, bool sessions) {
  if (dir.empty()) return 0;
  std::vector<Held> held = List(base::FsPath(dir), sessions);
  uint64_t total = 0;
  for (const Held& h : held) total += h.size;
  if (total <= budget) return total;
  std::sort(held.begin(), held.end(), [](const Held& a, const Held& b) { return a.name < b.name; });
  for (const Held& h : held) {
    if (total <= budget) break;
    std::error_code ec;
    if (fs::remove(h.path, ec)) total -= h.size;
    // A session folder emptied by this is removed too; one still holding files stays.
    if (sessions) fs::remove(h.path.parent_path(), ec);
  }
  return total;
}

}  // namespace zu::runner
