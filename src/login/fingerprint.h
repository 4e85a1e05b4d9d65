#pragma once
// The device identity: a per-directory salt bound to this machine, host name and user.
// Portable; what the machine says about itself comes from machine_identity.h.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "login/machine_identity.h"
#include "login/records.h"

namespace zu::login {

// Reads "device.json" in `dir` (a damaged file is replaced), fills what is missing,
// recomputes the fingerprint and writes the identity back.
[[nodiscard]] base::Result<Identity> LoadOrCreateIdentity(const std::string& dir);

// 32 lower-case hex digits binding `salt` to this machine, host name and user.
std::string Fingerprint(std::string_view salt);
// SHA-256 of "m|d|os/arch|u|s", first 16 bytes in lower-case hex.
std::string ComputeFingerprint(std::string_view machineId, std::string_view deviceName, std::string_view os,
                               std::string_view arch, std::string_view user, std::string_view salt);
// The trimmed host name, or the build's "os-arch" when it is unreadable or blank.
std::string DeviceName();
// Trimmed, upper case, at most six bytes.
std::string ShortFingerprint(std::string_view fingerprint);

// The effective user's account name, else $USER.
std::string CurrentUser();
// `n` random bytes as 2n lower-case hex digits.
std::string RandomHex(size_t n);
// The first non-blank of the files, trimmed; else MachineIdFallback().
std::string MachineIdFrom(const std::vector<std::string>& paths);
// The machine identifier when the system keeps none: "fallback:" DeviceName ":" CurrentUser.
std::string MachineIdFallback();
// DeviceName for a given host name (nullopt: it could not be read).
std::string DeviceNameFrom(const std::optional<std::string>& hostName);

}  // namespace zu::login
