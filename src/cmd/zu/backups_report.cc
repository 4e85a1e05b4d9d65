#include "cmd/zu/backups_report.h"

#include <fmt/format.h>

#include "runner/core/runner.h"
#include "runner/tools/backup.h"

namespace zu::cmd {
namespace {

// "0 B", "512 B", "3.4 KiB", "12.0 MiB", "1.0 GiB": enough to tell what the budget leaves.
std::string Size(uint64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
  double v = static_cast<double>(bytes) / 1024;
  size_t u = 0;
  while (v >= 1024 && u + 1 < std::size(units)) {
    v /= 1024;
    ++u;
  }
  return fmt::format("{:.1f} {}", v, units[u]);
}

}  // namespace

BackupsReport ReportBackups() {
  BackupsReport r;
  r.dir = runner::BackupsRoot();
  r.bytes = runner::BackupBytes(r.dir);
  return r;
}

std::string BackupsStatusLine(const BackupsReport& report) {
  if (report.dir.empty()) return "  backups: 无（没有状态目录）\n";
  return fmt::format("  backups: {}（{}，上限 {}）\n", report.dir, Size(report.bytes),
                     Size(runner::kBackupTotalBudgetBytes));
}

}  // namespace zu::cmd
