#pragma once
// The machine-readable forms of "ls" and "status" (--json): one JSON document with
// snake_case keys that keep their names and order from one release to the next. The
// credential's token is never among them. --json FIELDS keeps only the fields named.

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "cmd/zu/backups_report.h"
#include "cmd/zu/sandbox_setting.h"
#include "config/resolve.h"
#include "login/records.h"
#include "protocol/payloads.h"

namespace zu::cmd {

// The fields of one session in "ls --json", and the top-level keys of "status --json", in
// their documented order.
std::span<const std::string_view> SessionFields();
std::span<const std::string_view> StatusFields();

// The fields `fields` (comma-separated, as typed after --json) names, in the documented
// order of `available`; all of them when it names none. An unknown field is an error with
// exit code 2 that lists the fields of `word` (the command typed).
base::Result<std::vector<std::string>> SelectFields(std::string_view fields,
                                                    std::span<const std::string_view> available, std::string_view word);

// {"sessions": [...]}, the selected fields of each session (all when `fields` is empty).
std::string SessionsJson(const std::vector<protocol::SessionSummary>& sessions,
                         const std::vector<std::string>& fields = {});

// What "status" found out. `auth` is null when nobody is signed in; `sessions` is null
// when the list was not asked for (gateway offline or nobody signed in); `sandbox` and
// `backups` are null when they were not looked at.
struct StatusFacts {
  const config::ResolvedClientConfig& config;
  bool online = false;
  const login::AuthFile* auth = nullptr;
  const std::vector<protocol::SessionSummary>* sessions = nullptr;
  const SandboxReport* sandbox = nullptr;
  const BackupsReport* backups = nullptr;
};

// The selected top-level keys (all when `fields` is empty).
std::string StatusJson(const StatusFacts& facts, const std::vector<std::string>& fields = {});

}  // namespace zu::cmd
