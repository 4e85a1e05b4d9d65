#pragma once
// The Bash tool's sandbox as the user chose it, and how the status report names it.

#include <string>

#include "base/error.h"
#include "runner/tools/sandbox.h"

namespace zu::cmd {

// The mode from --sandbox (`flag`), else ZU_SANDBOX, else the user file's "sandbox", else
// auto; the network and the writable places from the user file. A project's file is never
// read for it: a repository must not be able to turn its own sandbox off. An unknown mode is
// an error naming where it came from.
base::Result<runner::SandboxSettings> ResolveSandboxSettings(const std::string& flag,
                                                             const std::string& userConfigPath);

// The status report's "sandbox:" line, the probe included.
std::string SandboxStatusLine(const std::string& flag, const std::string& userConfigPath);

}  // namespace zu::cmd
