#pragma once
// The project configuration file: looked for only so that its settings can be refused
// by name; a project may not redirect zu to another server or hand it credentials.

#include <string>

namespace zu::config {

// A regular file, not a link or directory, not writable by group or others.
bool IsSafeProjectConfigFile(const std::string& path);

// Searches ".zu.json" then ".drel.json" from `start` upwards, stopping after the directory
// holding ".git", after the home directory, before the temporary directory and before a root.
std::string FindProjectClientConfig(const std::string& start);

}  // namespace zu::config
