#pragma once
// What this machine says about itself for the device fingerprint: its machine identifier,
// host name and the build's operating-system and processor names.
// machine_identity_posix.cc reads /etc/machine-id and gethostname(2).

#include <optional>
#include <string>
#include <string_view>

namespace zu::login {

// The machine identifier the system keeps, trimmed; else the fall-back of MachineIdFallback.
// Never fails.
std::string MachineId();
// The host name as the system reports it; nullopt when it cannot be read.
std::optional<std::string> HostName();
// The build's operating-system and processor names ("linux", "amd64").
std::string_view OsName();
std::string_view ArchName();

}  // namespace zu::login
