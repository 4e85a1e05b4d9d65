#pragma once
// A broken user configuration file is named, not read as an empty one: otherwise the user
// is told that no gateway is configured while the file plainly names one.

#include <string>

#include "base/error.h"

namespace zu::cmd {

// Fails when the file at `path` exists but cannot be read or decoded, with the file, the
// reason and what to do; succeeds when it is sound or missing.
base::Status CheckUserConfig(const std::string& path);

}  // namespace zu::cmd
