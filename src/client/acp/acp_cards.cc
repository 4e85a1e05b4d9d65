// Tool cards: the calls this process's runner makes, their live output and their end, the
// Reads the IDE answers, and the session's history that a load shows again.

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "base/fd_io.h"
#include "base/fs.h"
#include "client/acp/acp_adapter.h"
#include "protocol/types.h"
#include "runner/security/file_kind.h"
#include "runner/security/path_guard.h"

namespace zu::client {
namespace {

using base::Json;

// Reads what a Write is about to replace, so the IDE can be shown the change; nothing when
// the file is missing, not regular, too large to be worth a diff, or refused by the path
// guard. The agent names the path, so it passes the same guard as the Write itself before
// anything is asked about it: a share on another host, a device or a credential file is
// never opened for a diff either.
std::optional<std::string> FileBeforeWrite(const std::string& workspace, const std::string& path) {
  if (path.empty() || workspace.empty()) return std::nullopt;
  auto guard = runner::NewPathGuard(workspace);
  if (!guard) return std::nullopt;
  auto opened = guard->Open(path, runner::OpenAs::kReadFile);
  if (!opened || runner::KindOf(opened->fd.Get()) != runner::FileKind::kRegular) return std::nullopt;
  const int fd = opened->fd.Get();
  auto size = base::FileSize(fd);
  if (!size || *size > kAcpDiffFileBytes) return std::nullopt;
  std::string text;
  std::vector<char> buf(64 * 1024);
  while (true) {
    auto n = base::ReadSome(fd, buf);
    if (!n) return std::nullopt;
    if (*n == 0) break;
    text.append(buf.data(), *n);
    // A file that grew past the limit since its size was read is no diff either.
    if (text.size() > kAcpDiffFileBytes) return std::nullopt;
  }
  return text;
}

std::string InputPathOf(const Json& input) {
  if (!input.is_object()) return "";
  for (const char* key : {"path", "file_path"}) {
    auto it = input.find(key);
    if (it != input.end() && it->is_string() && !it->get_ref<const std::string&>().empty()) {
      return it->get<std::string>();
    }
  }
  return "";
}

bool IsFinal(const Json& update) {
  auto status = update.find("status");
  return status != update.end() && (*status == "completed" || *status == "failed");
}

std::string TextOf(const Json& obj, const char* key) {
  auto it = obj.is_object() ? obj.find(key) : Json::const_iterator();
  return obj.is_object() && it != obj.end() && it->is_string() ? it->get<std::string>() : "";
}

}  // namespace

void AcpAdapter::OnCallStarted(const SessionPtr& s, const protocol::ToolExecutePayload& call) {
  std::optional<std::string> oldText;
  if (call.tool == protocol::tool::kWrite) {
    oldText = FileBeforeWrite(s->workspace, InputPathOf(call.input));
  }
  std::shared_ptr<AcpRunner> cancelNow;
  {
    std::lock_guard write(writeMu_);
    Json update;
    int64_t seq = 0;
    {
      std::lock_guard lock(mu_);
      if (s->cancelling) {
        // Sent for the turn the user cancelled (after the cancel crossed it on the way): it
        // does not run on.
        cancelNow = s->runner;
      } else {
        auto [it, added] = s->toolCalls.try_emplace(call.callId);
        AcpToolCallState& state = it->second;
        if (state.closed) return;
        state.oldText = std::move(oldText);
        state.ranHere = true;
        state.status = "in_progress";
        if (added) {
          state.tool = call.tool;
          state.input = call.input;
          update = AcpToolCallStart(call.callId, call.tool, call.input, s->workspace);
          update["sessionUpdate"] = "tool_call";
        } else {
          update = Json{{"sessionUpdate", "tool_call_update"}, {"toolCallId", call.callId}};
        }
        update["status"] = "in_progress";
        seq = s->lastSeq;
      }
    }
    if (!cancelNow) ShowUpdates(s, {std::move(update)}, true, seq);
  }
  if (cancelNow) cancelNow->CancelRunning();
}

void AcpAdapter::OnCallEnded(const SessionPtr& s, const protocol::ToolResultPayload& result) {
  std::lock_guard write(writeMu_);
  Json update;
  int64_t seq = 0;
  {
    std::lock_guard lock(mu_);
    auto it = s->toolCalls.find(result.callId);
    if (it == s->toolCalls.end() || it->second.closed) return;
    AcpToolCallState& state = it->second;
    update = AcpToolCallEnd(result.callId, state.tool, state.input, result, state.oldText, s->workspace);
    MarkClosed(*s, state, result.callId);
    seq = s->lastSeq;
  }
  update["sessionUpdate"] = "tool_call_update";
  ShowUpdates(s, {std::move(update)}, true, seq);
}

void AcpAdapter::OnCallOutput(const SessionPtr& s, const std::string& callId, const std::string& chunk) {
  std::lock_guard write(writeMu_);
  Json update;
  {
    std::lock_guard lock(mu_);
    auto it = s->toolCalls.find(callId);
    if (it == s->toolCalls.end() || it->second.closed || chunk.empty()) return;
    AcpToolCallState& call = it->second;
    call.output += chunk;
    call.outputBytes += chunk.size();
    // Only the end is ever shown; what is before it is only counted.
    if (call.output.size() > 2 * kAcpShownOutputBytes) call.output.erase(0, call.output.size() - kAcpShownOutputBytes);
    const auto now = std::chrono::steady_clock::now();
    const auto due = call.outputShown + opts_.outputInterval;
    if (now < due) {
      if (!std::exchange(call.outputHeld, true)) {
        std::weak_ptr<AcpAdapter> weak = weak_from_this();
        std::weak_ptr<AcpSession> weakSession = s;
        timers_.After(due - now, [weak, weakSession, callId] {
          auto self = weak.lock();
          auto session = weakSession.lock();
          if (self && session) self->FlushOutput(session, callId);
        });
      }
      return;
    }
    call.outputShown = now;
    call.outputHeld = false;
    update = AcpToolCallProgress(callId, call.output, call.outputBytes);
  }
  update["sessionUpdate"] = "tool_call_update";
  WriteRpcLocked(SessionUpdate(s->id, std::move(update)));
}

void AcpAdapter::FlushOutput(const SessionPtr& s, const std::string& callId) {
  std::lock_guard write(writeMu_);
  Json update;
  {
    std::lock_guard lock(mu_);
    auto it = s->toolCalls.find(callId);
    if (it == s->toolCalls.end() || it->second.closed || !it->second.outputHeld) return;
    AcpToolCallState& call = it->second;
    call.outputShown = std::chrono::steady_clock::now();
    call.outputHeld = false;
    update = AcpToolCallProgress(callId, call.output, call.outputBytes);
  }
  update["sessionUpdate"] = "tool_call_update";
  WriteRpcLocked(SessionUpdate(s->id, std::move(update)));
}

std::optional<std::string> AcpAdapter::ReadThroughIde(const SessionPtr& s, const std::string& path,
                                                      const base::Context& ctx) {
  auto read = std::make_shared<PendingRead>();
  std::string id;
  std::string key;
  {
    std::lock_guard lock(mu_);
    if (stopped_) return std::nullopt;
    id = "read-" + std::to_string(++nextReadSeq_);
    key = NormalizeJsonIdKey(base::Dump(Json(id)));
    pendingReads_[key] = read;
  }
  WriteRpc(Json{{"jsonrpc", "2.0"},
                {"id", id},
                {"method", "fs/read_text_file"},
                {"params", {{"sessionId", s->id}, {"path", path}}}});
  const auto deadline = std::chrono::steady_clock::now() + opts_.ideReadTimeout;
  std::unique_lock lock(mu_);
  // The call's cancellation has no way to wake this wait, so it is looked at every so often.
  constexpr auto kCancelCheck = std::chrono::milliseconds(50);
  while (!read->answered && !ctx.Done()) {
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) break;
    readAnswered_.wait_until(lock, std::min(deadline, now + kCancelCheck));
  }
  // An answer that comes later finds nothing waiting and is ignored.
  if (!read->answered) pendingReads_.erase(key);
  return read->text;
}

std::vector<Json> AcpAdapter::CloseOpenToolCalls(AcpSession& s, std::string_view why) {
  std::vector<Json> updates;
  for (auto& [callId, call] : s.toolCalls) {
    if (call.closed) continue;
    Json u = AcpToolCallAbandoned(callId, why);
    u["sessionUpdate"] = "tool_call_update";
    updates.push_back(std::move(u));
    MarkClosed(s, call, callId);
  }
  return updates;
}

void AcpAdapter::MarkClosed(AcpSession& s, AcpToolCallState& call, const std::string& callId) {
  // Enough to outlast any late report of a call; far below what would cost memory.
  constexpr size_t kClosedCallsKept = 1000;
  call.closed = true;
  call.input = Json();
  call.oldText.reset();
  call.output.clear();
  call.output.shrink_to_fit();
  s.closedCalls.push_back(callId);
  while (s.closedCalls.size() > kClosedCallsKept) {
    s.toolCalls.erase(s.closedCalls.front());
    s.closedCalls.pop_front();
  }
}

void AcpAdapter::ShowUpdates(const SessionPtr& s, std::vector<Json> updates, bool record, int64_t seq) {
  for (Json& u : updates) {
    if (record) Record(s, Json{{"kind", "update"}, {"update", u}}, seq);
    WriteRpcLocked(SessionUpdate(s->id, std::move(u)));
  }
}

void AcpAdapter::Record(const SessionPtr& s, Json entry, int64_t seq) {
  {
    std::lock_guard lock(mu_);
    if (s->closed || s->stopping) return;
  }
  entry["seq"] = seq;
  opts_.sessions->Record(s->id, entry);
}

void AcpAdapter::ShowHistoryBefore(const SessionPtr& s, int64_t seq) {
  std::lock_guard write(writeMu_);
  std::vector<Json> due;
  {
    std::lock_guard lock(mu_);
    while (!s->history.empty()) {
      const Json& next = s->history.front();
      const auto at = next.find("seq");
      if (at != next.end() && at->is_number_integer() && at->get<int64_t>() >= seq) break;
      due.push_back(std::move(s->history.front()));
      s->history.pop_front();
    }
  }
  for (const Json& entry : due) {
    const std::string kind = TextOf(entry, "kind");
    if (kind == "prompt") {
      auto content = entry.find("content");
      if (content == entry.end() || !content->is_array()) continue;
      for (const Json& block : *content) {
        WriteRpcLocked(SessionUpdate(s->id, Json{{"sessionUpdate", "user_message_chunk"}, {"content", block}}));
      }
      continue;
    }
    auto found = entry.find("update");
    if (kind != "update" || found == entry.end() || !found->is_object()) continue;
    const Json& update = *found;
    const std::string callId = TextOf(update, "toolCallId");
    const std::string type = TextOf(update, "sessionUpdate");
    {
      std::lock_guard lock(mu_);
      // The gateway's replay may have shown the call already (its permission request); the
      // history then adds how it went on, and a card is never announced twice.
      auto it = s->toolCalls.find(callId);
      const std::string status = TextOf(update, "status");
      if (type == "tool_call") {
        if (it != s->toolCalls.end()) continue;
        it = s->toolCalls.try_emplace(callId).first;
      } else if (type != "tool_call_update" || it == s->toolCalls.end() || it->second.closed) {
        continue;
      } else if (status == it->second.status && !update.contains("content")) {
        continue;  // the replay said it already
      }
      if (!status.empty()) it->second.status = status;
      if (IsFinal(update)) MarkClosed(*s, it->second, callId);
    }
    WriteRpcLocked(SessionUpdate(s->id, update));
  }
}

}  // namespace zu::client
