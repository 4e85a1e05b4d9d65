#include "cmd/zu/json_output.h"

#include "base/json.h"
#include "base/timefmt.h"
#include "config/client_config.h"

namespace zu::cmd {
namespace {

base::OrderedJson SessionList(const std::vector<protocol::SessionSummary>& sessions) {
  base::OrderedJson list = base::OrderedJson::array();
  for (const auto& s : sessions) {
    base::OrderedJson j = base::OrderedJson::object();
    j["session_id"] = s.sessionId;
    j["user_id"] = s.userId;
    j["account_id"] = s.accountId;
    j["mode"] = s.mode;
    j["clients"] = s.clients;
    j["runner_connected"] = s.runnerConnected;
    j["runtime_connected"] = s.runtimeConnected;
    j["created_at"] = s.createdAt;
    list.push_back(std::move(j));
  }
  return list;
}

// The file the text form names on its "config:" line, with the real path in every case.
base::OrderedJson ConfigSource(const config::ResolvedClientConfig& cfg) {
  base::OrderedJson j = base::OrderedJson::object();
  if (cfg.fromServerFile) {
    j["path"] = config::DefaultServerConfigPath();
    j["source"] = "server_file";
  } else if (!cfg.projectPath.empty()) {
    j["path"] = cfg.projectPath;
    j["source"] = "project_file";
  } else {
    j["path"] = cfg.configPath;
    j["source"] = "user_file";
  }
  return j;
}

}  // namespace

std::string SessionsJson(const std::vector<protocol::SessionSummary>& sessions) {
  base::OrderedJson doc = base::OrderedJson::object();
  doc["sessions"] = SessionList(sessions);
  return base::DumpIndented(doc);
}

std::string StatusJson(const StatusFacts& facts) {
  base::OrderedJson doc = base::OrderedJson::object();
  doc["config"] = ConfigSource(facts.config);
  base::OrderedJson gateway = base::OrderedJson::object();
  gateway["url"] = facts.config.gateway;
  gateway["online"] = facts.online;
  doc["gateway"] = std::move(gateway);
  doc["signed_in"] = facts.auth != nullptr;
  doc["user"] = nullptr;
  doc["expires_at"] = nullptr;
  if (facts.auth != nullptr) {
    base::OrderedJson user = base::OrderedJson::object();
    user["id"] = facts.auth->user.id;
    user["nickname"] = facts.auth->user.nickname;
    doc["user"] = std::move(user);
    if (facts.auth->expiresAt != base::ZeroTime()) doc["expires_at"] = base::FormatRfc3339Nano(facts.auth->expiresAt);
  }
  doc["sessions"] = facts.sessions != nullptr ? SessionList(*facts.sessions) : base::OrderedJson(nullptr);
  return base::DumpIndented(doc);
}

}  // namespace zu::cmd
