#pragma once
// The command handlers the entry point dispatches to. Each returns an error or none.

#include <string>

#include "base/error.h"
#include "base/option_map.h"
#include "config/resolve.h"

namespace zu::cmd {

base::Status HandleInteractive(const std::string& workspace, base::OptionMap& options,
                               const config::ResolvedClientConfig& cfg);
base::Status HandleAcp(const std::string& workspace, const base::OptionMap& options,
                       const config::ResolvedClientConfig& cfg);
base::Status HandleStatus(const base::OptionMap& options, bool list, const config::ResolvedClientConfig& cfg);
base::Status HandleKill(const base::OptionMap& options, const config::ResolvedClientConfig& cfg);
base::Status HandleDeviceLogin(const base::OptionMap& options);
base::Status HandleLogout(const base::OptionMap& options);

}  // namespace zu::cmd
