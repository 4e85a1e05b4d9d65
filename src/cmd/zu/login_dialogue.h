#pragma once
// Pieces of the sign-in dialogue that tests look at on their own.

#include <chrono>
#include <string>

#include "base/error.h"
#include "cmd/zu/command_line.h"
#include "login/device_code.h"

namespace zu::cmd {

// The authorization URL: --auth-url, ZU_AUTH_URL, DREL_AUTH_URL, then the config file's "auth_url".
std::string ResolveAuthUrl(const CommandLine& line);
// "\r等待扫码确认… 已等待 4s，剩余 9m56s " for the time waited so far.
std::string ProgressLine(std::chrono::nanoseconds elapsed, std::chrono::seconds lifetime);
// Asks the user whether the approving account is their own (reads one line from `inFd`).
base::Status ConfirmApprover(bool assumeYes, const login::Grant& grant, int inFd);

}  // namespace zu::cmd
