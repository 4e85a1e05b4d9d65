#pragma once
// The command handlers the entry point dispatches to. Each returns an error or none.

#include <string>

#include "base/error.h"
#include "cmd/zu/command_line.h"
#include "config/resolve.h"

namespace zu::cmd {

// What a command handler is given.
struct Invocation {
  const CommandLine& line;
  std::string workspace;  // --workspace, else the current directory ("" when unknown)
  // Empty for the commands that run before the configuration is resolved (login, logout).
  config::ResolvedClientConfig config;
};

base::Status HandleInteractive(const Invocation& inv, bool chatWanted);
base::Status HandleAcp(const Invocation& inv);
base::Status HandleStatus(const Invocation& inv, bool list);
base::Status HandleKill(const Invocation& inv);
base::Status HandleAttach(const Invocation& inv);
base::Status HandleDeviceLogin(const CommandLine& line);
base::Status HandleLogout();

}  // namespace zu::cmd
