#pragma once
// Where the copies of the files the agent replaced are kept and how much they hold, as the
// status report shows it.

#include <cstdint>
#include <string>

namespace zu::cmd {

struct BackupsReport {
  std::string dir;     // "" when zu has no state folder
  uint64_t bytes = 0;  // held by every session's backups together
};

BackupsReport ReportBackups();

// The status report's "  backups: <dir> (<size>)" line.
std::string BackupsStatusLine(const BackupsReport& report);

}  // namespace zu::cmd
