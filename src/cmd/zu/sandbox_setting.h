#pragma once
// The Bash tool's sandbox as the user chose it, and how the status report names it.

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "runner/tools/sandbox.h"

namespace zu::cmd {

// The mode from --sandbox (`flag`), else ZU_SANDBOX, else the user file's "sandbox", else
// auto; the network and the writable places from the user file. A project's file is never
// read for it: a repository must not be able to turn its own sandbox off. An unknown mode is
// an error naming where it came from.
base::Result<runner::SandboxSettings> ResolveSandboxSettings(const std::string& flag,
                                                             const std::string& userConfigPath);

// The sandbox as the status report shows it, the probe included.
struct SandboxReport {
  std::optional<runner::SandboxMode> mode;  // nullopt: the setting is not one of the modes
  bool confines = false;
  // Why commands are not confined ("" when they are, or the mode is off); the setting's
  // error when it is invalid.
  std::string reason;
  std::string summary;  // what follows "sandbox:" in the text form
  // How many places commands would not see, for a workspace here; 0 when nothing confines.
  size_t hidden = 0;
  // The names of the variables commands do not get (zu's own not counted).
  std::vector<std::string> withheldEnv;
};

SandboxReport ReportSandbox(const std::string& flag, const std::string& userConfigPath);

// The status report's "  sandbox: <summary>" line.
std::string SandboxStatusLine(const SandboxReport& report);
// The status report's "  hidden:  ..." line: what commands do not see and do not get.
std::string HiddenStatusLine(const SandboxReport& report);

}  // namespace zu::cmd
