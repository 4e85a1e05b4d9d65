#include "config/resolve.h"

#include <fmt/format.h>

#include "base/env.h"
#include "base/fs.h"
#include "base/strings.h"
#include "config/client_config.h"
#include "config/project_config.h"

namespace zu::config {

ResolvedClientConfig ResolveClientConfig(const std::string& flagGateway, const std::string& flagConfigPath,
                                         const std::string& workspace) {
  ResolvedClientConfig out;
  out.configPath = flagConfigPath.empty() ? DefaultClientConfigPath() : flagConfigPath;
  ClientConfig user;
  if (auto c = LoadClientConfig(out.configPath)) user = *c;

  if (flagConfigPath.empty() && base::Getenv("ZU_CONFIG").empty() && base::Getenv("DREL_CONFIG").empty()) {
    const std::string start = workspace.empty() ? base::CurrentDir() : workspace;
    out.projectPath = FindProjectClientConfig(start);
    if (!out.projectPath.empty()) {
      if (auto p = LoadClientConfig(out.projectPath)) {
        if (!base::TrimSpace(p->gateway).empty()) out.ignoredFields.push_back("gateway");
        if (!base::TrimSpace(p->authUrl).empty()) out.ignoredFields.push_back("auth_url");
        if (!base::TrimSpace(p->token).empty()) out.ignoredFields.push_back("token");
      }
    }
  }

  out.gateway = FirstNonEmpty({flagGateway, base::Getenv("ZU_GATEWAY"), base::Getenv("DREL_GATEWAY"), user.gateway});
  if (out.gateway.empty()) {
    if (auto server = LoadServerConfig("")) {
      std::string host = server->host;
      if (host.empty() || host == "0.0.0.0" || host == "::") host = "127.0.0.1";
      out.gateway = fmt::format("ws://{}:{}/ws", host, server->port);
      out.fromServerFile = true;
    }
  }
  return out;
}

std::string IgnoredProjectFieldsWarning(const ResolvedClientConfig& result) {
  if (result.ignoredFields.empty()) return "";
  return fmt::format("警告：项目配置 {} 不能覆盖 {}，已忽略。\n", result.projectPath,
                     base::Join(result.ignoredFields, "/"));
}

}  // namespace zu::config
