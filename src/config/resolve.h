#pragma once
// Which gateway and which configuration file are in force for this run.

#include <string>
#include <vector>

namespace zu::config {

struct ResolvedClientConfig {
  std::string gateway;      // trimmed; empty when none was found
  std::string configPath;   // the user file in force (need not exist)
  std::string projectPath;  // the project file found, or empty
  bool fromServerFile = false;
  std::vector<std::string> ignoredFields;  // "gateway", "auth_url", "token" in that order
};

// Never fails: unreadable or malformed files only leave their values empty.
ResolvedClientConfig ResolveClientConfig(const std::string& flagGateway, const std::string& flagConfigPath,
                                         const std::string& workspace);

// The warning line naming the refused project-file keys; "" when none were refused.
std::string IgnoredProjectFieldsWarning(const ResolvedClientConfig& result);

}  // namespace zu::config
