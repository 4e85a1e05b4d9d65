#include "cmd/zu/json_output.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/json.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "cmd/zu/coded_error.h"
#include "cmd/zu/suggest.h"
#include "config/client_config.h"

namespace zu::cmd {
namespace {

constexpr std::string_view kSessionFields[] = {"session_id", "user_id",          "account_id",        "mode",
                                               "clients",    "runner_connected", "runtime_connected", "created_at"};
constexpr std::string_view kStatusFields[] = {"config",     "gateway",  "signed_in", "user",
                                              "expires_at", "sessions", "sandbox",   "backups"};

// `doc` with only the keys in `fields`; all of them when `fields` is empty.
base::OrderedJson Only(base::OrderedJson doc, const std::vector<std::string>& fields) {
  if (fields.empty()) return doc;
  base::OrderedJson out = base::OrderedJson::object();
  for (auto& [key, value] : doc.items()) {
    if (std::ranges::find(fields, key) != fields.end()) out[key] = std::move(value);
  }
  return out;
}

std::string_view ModeText(runner::SandboxMode mode) {
  switch (mode) {
    case runner::SandboxMode::kAuto:
      return "auto";
    case runner::SandboxMode::kStrict:
      return "strict";
    case runner::SandboxMode::kOff:
      return "off";
  }
  return "auto";
}

base::OrderedJson SandboxObject(const SandboxReport& report) {
  base::OrderedJson j = base::OrderedJson::object();
  j["mode"] = report.mode ? base::OrderedJson(ModeText(*report.mode)) : base::OrderedJson(nullptr);
  j["confined"] = report.confines;
  j["reason"] = report.reason.empty() ? base::OrderedJson(nullptr) : base::OrderedJson(report.reason);
  j["summary"] = report.summary;
  j["hidden"] = report.hidden;
  j["withheld_env"] = report.withheldEnv;
  return j;
}

base::OrderedJson SessionList(const std::vector<protocol::SessionSummary>& sessions,
                              const std::vector<std::string>& fields) {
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
    list.push_back(Only(std::move(j), fields));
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

std::span<const std::string_view> SessionFields() { return kSessionFields; }
std::span<const std::string_view> StatusFields() { return kStatusFields; }

base::Result<std::vector<std::string>> SelectFields(std::string_view fields,
                                                    std::span<const std::string_view> available,
                                                    std::string_view word) {
  std::vector<std::string> names;
  for (const std::string& f : base::Split(fields, ",")) {
    const std::string name(base::TrimSpace(f));
    if (name.empty()) continue;
    if (std::ranges::find(available, name) == available.end()) {
      const std::vector<std::string> all(available.begin(), available.end());
      std::string text = fmt::format("unknown JSON field {} for {}", base::Quote(name), base::Quote(word));
      if (std::string hint = DidYouMean(name, all); !hint.empty()) text += "; " + hint;
      return base::Fail(NewCodedError(kExitUsage, text + "\nFields: " + base::Join(all, ", ")));
    }
    names.push_back(name);
  }
  std::vector<std::string> ordered;
  for (std::string_view a : available) {
    if (std::ranges::find(names, a) != names.end()) ordered.emplace_back(a);
  }
  return ordered;
}

std::string SessionsJson(const std::vector<protocol::SessionSummary>& sessions,
                         const std::vector<std::string>& fields) {
  base::OrderedJson doc = base::OrderedJson::object();
  doc["sessions"] = SessionList(sessions, fields);
  return base::DumpIndented(doc);
}

std::string StatusJson(const StatusFacts& facts, const std::vector<std::string>& fields) {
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
  doc["sessions"] = facts.sessions != nullptr ? SessionList(*facts.sessions, {}) : base::OrderedJson(nullptr);
  doc["sandbox"] = facts.sandbox != nullptr ? SandboxObject(*facts.sandbox) : base::OrderedJson(nullptr);
  doc["backups"] = nullptr;
  if (facts.backups != nullptr && !facts.backups->dir.empty()) {
    base::OrderedJson backups = base::OrderedJson::object();
    backups["dir"] = facts.backups->dir;
    backups["bytes"] = facts.backups->bytes;
    doc["backups"] = std::move(backups);
  }
  return base::DumpIndented(Only(std::move(doc), fields));
}

}  // namespace zu::cmd
