#pragma once
// The command handlers the entry point dispatches to. Each returns an error or none.

#include <string>

#include "base/error.h"
#include "base/option_map.h"
#include "config/resolve.h"

namespace zu::cmd {

base::Status handleInteractive(const std::string& workspace, base::OptionMap& options,
                               const config::ResolvedClientConfig& cfg);
base::Status handleACP(const std::string& workspace, const base::OptionMap& options,
                       const config::ResolvedClientConfig& cfg);
base::Status handleStatus(const base::OptionMap& options, bool list, const config::ResolvedClientConfig& cfg);
base::Status handleKill(const base::OptionMap& options, const config::ResolvedClientConfig& cfg);
base::Status handleDeviceLogin(const base::OptionMap& options);
base::Status handleLogout(const base::OptionMap& options);

}  // namespace zu::cmd
