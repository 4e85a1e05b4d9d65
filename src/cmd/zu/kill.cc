// The session management commands: status, ls / sessions, kill / stop.
#include <fmt/format.h>

#include <cstdio>

#include "base/http_client.h"
#include "base/http_status.h"
#include "base/json.h"
#include "base/strings.h"
#include "base/timefmt.h"
#include "cmd/zu/commands.h"
#include "config/transport.h"
#include "login/store.h"
#include "protocol/gateway_api.h"
#include "protocol/payloads.h"

namespace zu::cmd {
namespace {

// Bounds only the /healthz probe, so an unresponsive gateway delays the status summary by about
// five seconds before it reads OFFLINE.
constexpr auto kHealthTimeout = std::chrono::seconds(5);
constexpr auto kSessionsTimeout = std::chrono::seconds(10);
constexpr size_t kErrorBodyBytes = 512;

void Out(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

// The credential when one loads and is valid now.
std::optional<login::AuthFile> SignedIn() {
  // A missing path, a credential that does not load and an expired one all end as nullopt, so
  // HandleStatus sees one "not signed in" case and cannot tell the reasons apart.
  auto path = login::DefaultAuthPath();
  if (!path) return std::nullopt;
  auto auth = login::LoadAuth(*path);
  if (!auth || !auth->Valid(std::chrono::system_clock::now())) return std::nullopt;
  return *auth;
}

std::string StatusLine(const base::HttpResponse& r) { return base::StatusLine(r.status); }

// Gives the HTTP base that both handlers append their paths to, derived from the configured
// gateway address. A blank gateway and a refused transport are errors here, before a request is
// built, because the later requests carry the session token.
base::Result<std::string> CheckedBase(const base::OptionMap& options, const config::ResolvedClientConfig& cfg) {
  if (base::TrimSpace(cfg.gateway).empty()) {
    return base::Fail("未配置 vost-server 地址：zu login --auth-url <auth-url> --gateway wss://<host>/ws");
  }
  if (auto st = config::CheckTransport(cfg.gateway, config::AllowInsecure(options)); !st) {
    return base::Fail(st.error());
  }
  return config::DeriveHttpBaseUrl(cfg.gateway);
}

base::HttpHeaders Bearer(const std::string& token) { return {{"Authorization", "Bearer " + token}}; }

// Cuts first and trims second: of a 2000-byte error page only the first 512 bytes are looked at,
// and the result is empty when those are all blanks. Callers then fall back to the status line.
std::string Trimmed(std::string_view body) {
  return std::string(base::TrimSpace(body.substr(0, std::min(body.size(), kErrorBodyBytes))));
}

// Decodes the whole list before printing, so one bad entry fails the command without leaving half
// a table on standard output.
base::Status PrintSessions(const base::HttpResponse& resp) {
  auto j = base::ParseJson(resp.body);
  if (!j || !j->is_object()) {
    // A parse failure carries its own error; a document that parsed but is, say, an array has
    // none, so one is made here.
    return base::Fail(base::Error::Wrap("解析会话列表失败：", j ? base::Error::New("not a JSON object") : j.error()));
  }
  std::vector<protocol::SessionSummary> sessions;
  // An absent or null "sessions" counts as an empty list, while any other value that is not an
  // array is an error.
  if (auto it = j->find("sessions"); it != j->end() && !it->is_null()) {
    if (!it->is_array()) return base::Fail("解析会话列表失败：\"sessions\" is not a list");
    for (const auto& item : *it) {
      auto s = protocol::DecodeSessionSummary(item);
      if (!s) return base::Fail(base::Error::Wrap("解析会话列表失败：", s.error()));
      sessions.push_back(std::move(*s));
    }
  }
  if (sessions.empty()) {
    Out("  sessions: none active\n");
    return {};
  }
  std::string out = fmt::format("Active Sessions ({}):\n", sessions.size());
  for (const auto& s : sessions) {
    // The widths only pad: an id longer than 24 characters is printed whole and pushes the rest of
    // its row to the right.
    out += fmt::format("  - {:<24} account={} mode={:<6} clients={} runner={} runtime={}\n", s.sessionId, s.accountId,
                       s.mode, s.clients, s.runnerConnected, s.runtimeConnected);
  }
  Out(out);
  return {};
}

}  // namespace

// Serves two commands. With `list` false it probes the gateway, prints a summary and adds the
// sessions if it can; with `list` true it skips the probe and being signed out is an error.
base::Status HandleStatus(const base::OptionMap& options, bool list, const config::ResolvedClientConfig& cfg) {
  auto base = CheckedBase(options, cfg);
  if (!base) return base::Fail(base.error());
  const std::optional<login::AuthFile> auth = SignedIn();
  const base::Context ctx = base::Context::Background();

  if (!list) {
    base::HttpClient health(kHealthTimeout);
    auto resp = health.Do(ctx, {.method = "GET", .url = *base + "/healthz", .maxBodyBytes = 0});
    // A failed request and a status other than 200 both mean OFFLINE; neither makes the command
    // fail.
    const bool online = resp && resp->status == 200;
    std::string configLine = cfg.fromServerFile         ? "~/.vost-daze/server.json (auto-discovered)"
                             : !cfg.projectPath.empty() ? cfg.projectPath
                                                        : cfg.configPath;
    std::string out = "zu Status\n";
    out += fmt::format("  config:  {}\n", configLine);
    out += fmt::format("  gateway: {} [{}]\n", cfg.gateway, online ? "ONLINE" : "OFFLINE");
    if (auth) {
      const std::string who = auth->user.nickname.empty() ? auth->user.id : auth->user.nickname;
      out +=
          fmt::format("  user:    {}（登录有效期至 {}）\n", who, base::FormatLocal(auth->expiresAt, "%Y-%m-%d %H:%M"));
    } else {
      out += "  user:    未登录（运行 zu login）\n";
    }
    // Printed before the sessions are requested, so the summary stands even when that request is
    // slow or fails.
    Out(out);
    // Past this branch `auth` is set on both paths, which the Bearer call below relies on when it
    // dereferences it.
    if (!online || !auth) return {};
  } else if (!auth) {
    return base::Fail("尚未登录：zu login --auth-url <url> --gateway <ws-url>");
  }

  base::HttpClient client(kSessionsTimeout);
  // The body limit is lifted because a list cut short would no longer parse as JSON.
  auto resp = client.Do(ctx, {.method = "GET",
                              .url = *base + "/sessions",
                              .headers = Bearer(auth->sessionToken),
                              .maxBodyBytes = std::numeric_limits<size_t>::max()});
  if (!resp) return base::Fail(resp.error());
  if (resp->status != 200) {
    // The local expiry check cannot see that the gateway has stopped accepting a token, so 401
    // gets its own message with the remedy.
    if (resp->status == 401) return base::Fail("登录状态已失效，请重新运行 zu login");
    const std::string body = Trimmed(resp->body);
    if (!body.empty()) return base::Fail(fmt::format("查询会话失败（{}）：{}", StatusLine(*resp), body));
    return base::Fail(fmt::format("查询会话失败：{}", StatusLine(*resp)));
  }
  return PrintSessions(*resp);
}

// Stops one session or, when no id is given, all of the user's sessions. Both are a DELETE; only
// the target path differs.
base::Status HandleKill(const base::OptionMap& options, const config::ResolvedClientConfig& cfg) {
  auto base = CheckedBase(options, cfg);
  if (!base) return base::Fail(base.error());
  auto path = login::DefaultAuthPath();
  if (!path) return base::Fail(path.error());
  auto auth = login::LoadAuth(*path);
  if (!auth || !auth->Valid(std::chrono::system_clock::now())) return base::Fail("尚未登录：先运行 zu login");

  std::string target = *base + std::string(protocol::gateway::kSessionsPath);
  // An argument of nothing but blanks trims to empty and so selects every session, just like no
  // argument.
  const std::string id(base::TrimSpace(options.Get("args")));
  if (!id.empty()) {
    // These characters would change how the URL is split: "abc?x" would become the path "abc" with
    // a query. Such an id is refused before anything is sent.
    if (id.find_first_of("/?# ") != std::string::npos) return base::Fail("无效的 session id");
    target = *base + protocol::gateway::SessionPath(id);
  }
  base::HttpClient client(kSessionsTimeout);
  auto resp = client.Do(base::Context::Background(),
                        {.method = "DELETE", .url = target, .headers = Bearer(auth->sessionToken)});
  if (!resp) return base::Fail(resp.error());
  // Only 204 counts as success. A 200 is reported as a failure, with the response body or, if that
  // is blank, the status line.
  if (resp->status == 204) {
    Out(id.empty() ? std::string("已停止你的全部会话。\n") : fmt::format("已停止会话 {}。\n", id));
    return {};
  }
  const std::string body = Trimmed(resp->body);
  return base::Fail(fmt::format("停止失败：{}", body.empty() ? StatusLine(*resp) : body));
}

}  // namespace zu::cmd
