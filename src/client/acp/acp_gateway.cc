// The gateway side of the adapter: session envelopes turned into ACP notifications, tool
// calls, permission requests and the end of the IDE's prompt turn.

#include <string>
#include <utility>
#include <vector>

#include "client/acp/acp_adapter.h"
#include "protocol/envelope.h"
#include "protocol/payloads.h"
#include "protocol/types.h"

namespace zu::client {
namespace {

using base::Json;

Json TextChunk(std::string_view kind, const std::string& text) {
  return Json{{"sessionUpdate", kind}, {"content", {{"type", "text"}, {"text", text}}}};
}

}  // namespace

void AcpAdapter::HandleGatewayMsg(const SessionPtr& s, const std::string& text) {
  auto env = protocol::ParseEnvelope(text);
  if (!env) return;
  bool replaying = false;
  {
    std::lock_guard lock(mu_);
    replaying = s->replaying;
  }
  // A load shows its own history where it happened among the gateway's envelopes.
  if (replaying) ShowHistoryBefore(s, env->seq);
  bool cancelling = false;
  {
    std::lock_guard lock(mu_);
    // Replay after a reconnect starts from here, so an old envelope must not pull it back.
    if (env->seq > s->lastSeq) s->lastSeq = env->seq;
    s->lastHeard = std::chrono::steady_clock::now();
    cancelling = s->cancelling;
  }
  heard_.notify_all();
  namespace msg = protocol::msg;
  const std::string& type = env->type;
  const std::string& sid = s->id;

  if (type == msg::kSessionStatus) {
    HandleSessionStatus(s, env->payload);
  } else if (type == msg::kThinkingDelta || type == msg::kAssistantDelta) {
    auto p = protocol::DecodePayload<protocol::DeltaPayload>(env->payload);
    // What a cancelled turn still says is not shown: its answer went out already.
    if (!p || cancelling) return;
    const bool thinking = type == msg::kThinkingDelta;
    if (!p->delta.empty()) {
      SendSessionUpdate(sid, TextChunk(thinking ? "agent_thought_chunk" : "agent_message_chunk", p->delta));
    }
    if (!thinking && p->done) FinishActiveTurn(s, "end_turn");
  } else if (type == msg::kPermissionRequest) {
    HandlePermissionRequest(s, env->payload);
  } else if (type == msg::kPermissionResolved) {
    HandlePermissionResolved(s, env->payload);
  }
}

void AcpAdapter::HandleSessionStatus(const SessionPtr& s, const std::string& payload) {
  auto p = protocol::DecodePayload<protocol::SessionStatusPayload>(payload);
  if (!p) return;
  namespace st = protocol::status;
  const std::string& status = p->status;
  std::optional<ActivePromptTurn> ended;
  std::string_view reason;
  {
    std::lock_guard lock(mu_);
    // The cancelled turn is over on the gateway too, and so is any request it still asked.
    if (status == st::kIdle || status == st::kError || status == st::kClosed) {
      s->cancelling = false;
      if (s->replaying) s->unanswered.clear();
    }
    if (!s->activePrompt) return;
    if (status == st::kRunning || status == st::kWaitingPermission) {
      s->activePrompt->sawRunning = true;
    } else if (status == st::kIdle && s->activePrompt->sawRunning) {
      // An idle seen before the turn ran is the session's state from before the prompt.
      ended = std::exchange(s->activePrompt, std::nullopt);
      reason = "end_turn";
    } else if (status == st::kError) {
      ended = std::exchange(s->activePrompt, std::nullopt);
      reason = "refusal";
    } else if (status == st::kClosed) {
      ended = std::exchange(s->activePrompt, std::nullopt);
      reason = "end_turn";
    }
  }
  if (ended)
    EndTurn(s, std::move(ended), Json{{"result", {{"stopReason", reason}}}}, "Not finished when the turn ended");
}

void AcpAdapter::HandlePermissionRequest(const SessionPtr& s, const std::string& payload) {
  auto p = protocol::DecodePayload<protocol::PermissionRequestPayload>(payload);
  if (!p) return;
  const std::string operation = AcpOperationKey(p->tool, p->input);
  std::optional<protocol::PermissionResponsePayload> answered;  // decided here, without the IDE
  {
    std::lock_guard write(writeMu_);
    std::vector<Json> shown;
    std::optional<Json> ask;
    bool replaying = false;
    int64_t seq = 0;
    {
      std::lock_guard lock(mu_);
      replaying = s->replaying;
      seq = s->lastSeq;
      if (!replaying && s->cancelling) {
        // Asked for the turn the user cancelled: refused, and nothing to show.
        answered = protocol::PermissionResponsePayload{p->callId, "deny", "the turn was cancelled", false};
      } else {
        auto [it, added] = s->toolCalls.try_emplace(p->callId);
        if (added) {
          it->second.tool = p->tool;
          it->second.input = p->input;
          it->second.status = "pending";
          Json start = AcpToolCallStart(p->callId, p->tool, p->input, s->workspace);
          start["sessionUpdate"] = "tool_call";
          start["status"] = "pending";
          shown.push_back(std::move(start));
        }
        if (replaying) {
          // Answered long ago, or still waiting: which, the rest of the replay tells.
          s->unanswered[p->callId] = *p;
        } else if (s->deniedAlways.contains(operation)) {
          answered = protocol::PermissionResponsePayload{p->callId, "deny", "always denied in this session", true};
          if (!it->second.closed) {
            Json end = AcpToolCallAbandoned(p->callId, "Permission denied: you chose Always deny for this");
            end["sessionUpdate"] = "tool_call_update";
            shown.push_back(std::move(end));
            MarkClosed(*s, it->second, p->callId);
          }
        } else {
          ask = PermissionAsk(*s, *p);
        }
      }
    }
    // The request refers to a call the IDE has been shown.
    ShowUpdates(s, std::move(shown), !replaying, seq);
    if (ask) WriteRpcLocked(*ask);
  }
  if (answered) SendGateway(s, protocol::msg::kPermissionResponse, protocol::ToJson(*answered));
}

Json AcpAdapter::PermissionAsk(const AcpSession& s, const protocol::PermissionRequestPayload& p) {
  const std::string permId = "perm-" + std::to_string(++nextPermSeq_);
  pendingPerms_[NormalizeJsonIdKey(base::Dump(Json(permId)))] =
      PendingPermission{s.id, p.callId, AcpOperationKey(p.tool, p.input)};
  Json toolCall{
      {"toolCallId", p.callId},
      {"title", p.description.empty() ? p.tool : p.description},
      {"kind", MapAcpToolKind(p.tool)},
      {"status", "pending"},
      {"rawInput", p.input.is_null() ? Json::object() : p.input},
  };
  return Json{
      {"jsonrpc", "2.0"},
      {"id", permId},
      {"method", "session/request_permission"},
      {"params", {{"sessionId", s.id}, {"toolCall", std::move(toolCall)}, {"options", AcpPermissionOptions()}}},
  };
}

void AcpAdapter::HandlePermissionResolved(const SessionPtr& s, const std::string& payload) {
  auto p = protocol::DecodePayload<protocol::PermissionResolvedPayload>(payload);
  if (!p) return;
  const std::string& sid = s->id;
  const bool allowed = p->decision == protocol::decision::kAllow;
  std::lock_guard write(writeMu_);
  Json update{
      {"sessionUpdate", "tool_call_update"}, {"toolCallId", p->callId}, {"status", allowed ? "in_progress" : "failed"}};
  bool replaying = false;
  int64_t seq = 0;
  {
    std::lock_guard lock(mu_);
    replaying = s->replaying;
    seq = s->lastSeq;
    std::erase_if(pendingPerms_,
                  [&](const auto& entry) { return entry.second.sessionId == sid && entry.second.callId == p->callId; });
    s->unanswered.erase(p->callId);
    auto it = s->toolCalls.find(p->callId);
    if (it != s->toolCalls.end()) {
      // A closed call stays closed; a refused one will not run, so this is its end.
      if (it->second.closed) return;
      it->second.status = "in_progress";
      if (!allowed) {
        std::string why = "Permission denied";
        if (!p->reason.empty()) why += ": " + p->reason;
        update = AcpToolCallAbandoned(p->callId, why);
        update["sessionUpdate"] = "tool_call_update";
        MarkClosed(*s, it->second, p->callId);
      }
    }
  }
  ShowUpdates(s, {std::move(update)}, !replaying, seq);
}

Json AcpAdapter::SessionUpdate(const std::string& sessionId, Json update) const {
  return Json{
      {"jsonrpc", "2.0"},
      {"method", "session/update"},
      {"params", {{"sessionId", sessionId}, {"update", std::move(update)}}},
  };
}

void AcpAdapter::SendSessionUpdate(const std::string& sessionId, Json update) {
  WriteRpc(SessionUpdate(sessionId, std::move(update)));
}

}  // namespace zu::client
