#pragma once
// The project configuration file: looked for only so that its settings can be refused
// by name; a project may not redirect zu to another server or hand it credentials. Whether a
// file may count as one is the platform's question: project_config_posix.cc asks its mode,
// project_config_windows.cc its access list.

#include <string>

namespace zu::config {

// A regular file, not a link or directory, that no one but its owner can write: on POSIX
// no write bit for group or others; on Windows no entry of its access list grants writing to
// anyone but its owner, the current user, SYSTEM or the Administrators.
bool IsSafeProjectConfigFile(const std::string& path);

// Searches ".zu.json" then ".drel.json" from `start` upwards, stopping after the directory
// holding ".git", after the home directory, before the temporary directory and before a root.
std::string FindProjectClientConfig(const std::string& start);

}  // namespace zu::config
