// zu attach: returning to a session this machine left (detached, connection lost).
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>

#include "base/strings.h"
#include "cmd/zu/commands.h"
#include "cmd/zu/output.h"
#include "cmd/zu/prompt.h"
#include "cmd/zu/session_list.h"
#include "cmd/zu/session_run.h"
#include "config/transport.h"
#include "gateway/client.h"
#include "login/session_store.h"
#include "login/store.h"
#include "ptyx/terminal.h"

namespace zu::cmd {
namespace {

std::string Remedy(std::string_view id) { return fmt::format("用 zu ls 查看现有会话，zu kill {} 停止它。", id); }

// What the gateway's list says of each candidate, when it can be asked; a session it does
// not list is shown from the record alone.
std::string CandidateLines(const Invocation& inv, const std::vector<login::SessionRecord>& candidates) {
  std::map<std::string, protocol::SessionSummary> listed;
  auto auth = login::SignedInAuth(std::chrono::system_clock::now());
  if (auth && *auth && config::CheckTransport(inv.config.gateway, config::AllowInsecure(inv.line.insecure))) {
    if (auto api = gateway::NewForWsUrl(inv.config.gateway)) {
      if (auto sessions = api->ListSessions(base::Context::Background(), (*auth)->sessionToken)) {
        for (auto& s : *sessions) listed[s.sessionId] = s;
      }
    }
  }
  std::string out;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const login::SessionRecord& r = candidates[i];
    protocol::SessionSummary s;
    if (auto it = listed.find(r.sessionId); it != listed.end()) {
      s = it->second;
    } else {
      s.sessionId = r.sessionId;
      s.mode = r.mode == kRecordChat ? "chat" : "tty";
    }
    out += fmt::format("{:>2}) {}", i + 1, SessionLine(s));
  }
  return out;
}

// One line from the terminal: the number of a candidate.
base::Result<size_t> Choose(size_t count) {
  Print(stdout, fmt::format("选择要返回的会话 [1-{}]：", count));
  auto line = ReadAnswer(STDIN_FILENO);
  const std::string text(base::TrimSpace(line ? *line : std::string()));
  size_t n = 0;
  for (char d : text) {
    if (d < '0' || d > '9' || n > count) return base::Fail("无效的选择：" + text);
    n = n * 10 + static_cast<size_t>(d - '0');
  }
  if (n < 1 || n > count) return base::Fail("无效的选择：" + text);
  return n - 1;
}

base::Result<login::SessionRecord> PickRecord(const Invocation& inv) {
  const std::string id(base::TrimSpace(inv.line.args));
  if (!id.empty()) {
    auto record = login::LoadSession(id);
    if (!record) {
      if (record.error().Is(login::kErrNoStoredSession)) {
        return base::Fail(fmt::format("本机没有会话 {} 的记录，无法返回：{}", id, Remedy(id)));
      }
      return base::Fail(record.error());
    }
    return record;
  }
  auto all = login::ListStoredSessions();
  if (!all) return base::Fail(all.error());
  std::vector<login::SessionRecord> candidates;
  // IDE sessions belong to their IDE, which returns to them itself.
  std::copy_if(all->begin(), all->end(), std::back_inserter(candidates),
               [](const login::SessionRecord& r) { return r.mode == kRecordTerminal || r.mode == kRecordChat; });
  if (candidates.empty()) return base::Fail("本机没有可返回的会话：用 zu ls 查看现有会话，zu 开始新会话。");
  if (candidates.size() == 1) return candidates.front();
  const std::string lines = CandidateLines(inv, candidates);
  if (!ptyx::IsTerminal(STDIN_FILENO)) {
    return base::Fail("有多个可返回的会话，请指定其一：zu attach <session-id>\n" + lines);
  }
  Print(stdout, lines);
  auto chosen = Choose(candidates.size());
  if (!chosen) return base::Fail(chosen.error());
  return candidates[*chosen];
}

}  // namespace

base::Status HandleAttach(const Invocation& inv) {
  auto record = PickRecord(inv);
  if (!record) return base::Fail(record.error());
  if (record->Expired(std::chrono::system_clock::now())) {
    (void)login::RemoveSession(record->sessionId);
    return base::Fail(
        fmt::format("会话 {} 的凭据已过期，本地记录已删除：{}", record->sessionId, Remedy(record->sessionId)));
  }
  return RunRecordedSession(inv, std::move(*record), true);
}

}  // namespace zu::cmd
