#pragma once
// The machine identifier as the Windows registry tool prints it. Portable, so the parsing is
// tested on every build; machine_identity_windows.cc runs the tool.

#include <optional>
#include <string>
#include <string_view>

namespace zu::login {

// The value of the "MachineGuid" line in the output of
// `reg query HKLM\SOFTWARE\Microsoft\Cryptography /v MachineGuid`: the last field of the
// first line with more than two fields whose first field is "MachineGuid" (any letter case);
// "" when there is none. Lines end at "\n"; a trailing "\r" is white space.
std::string ParseMachineGuid(std::string_view regOutput);

// The identifier from the tool's output (nullopt: it did not start or failed), else
// MachineIdFallback().
std::string MachineIdFromRegOutput(const std::optional<std::string>& regOutput);

}  // namespace zu::login
