// The gateway side of the adapter: session envelopes turned into ACP notifications, tool
// calls, permission requests and the end of the IDE's prompt turn.

#include <string>
#include <utility>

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

Json PermissionOptions() {
  return Json::array({
      Json{{"optionId", "allow"}, {"name", "Allow"}, {"kind", "allow_once"}},
      Json{{"optionId", "deny"}, {"name", "Deny"}, {"kind", "reject_once"}},
  });
}

}  // namespace

void AcpAdapter::HandleGatewayMsg(const SessionPtr& s, const std::string& text) {
  auto env = protocol::ParseEnvelope(text);
  if (!env) return;
  {
    std::lock_guard lock(mu_);
    // Replay after a reconnect starts from here, so an old envelope must not pull it back.
    if (env->seq > s->lastSeq) s->lastSeq = env->seq;
    s->lastHeard = std::chrono::steady_clock::now();
  }
  heard_.notify_all();
  namespace msg = protocol::msg;
  namespace st = protocol::status;
  const std::string& type = env->type;
  const std::string& sid = s->id;

  if (type == msg::kSessionStatus) {
    auto p = protocol::DecodePayload<protocol::SessionStatusPayload>(env->payload);
    if (!p) return;
    std::optional<ActivePromptTurn> ended;
    std::string_view reason;
    {
      std::lock_guard lock(mu_);
      if (!s->activePrompt) return;
      const std::string& status = p->status;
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
  } else if (type == msg::kThinkingDelta) {
    auto p = protocol::DecodePayload<protocol::DeltaPayload>(env->payload);
    if (!p) return;
    if (!p->delta.empty()) SendSessionUpdate(sid, TextChunk("agent_thought_chunk", p->delta));
  } else if (type == msg::kAssistantDelta) {
    auto p = protocol::DecodePayload<protocol::DeltaPayload>(env->payload);
    if (!p) return;
    if (!p->delta.empty()) SendSessionUpdate(sid, TextChunk("agent_message_chunk", p->delta));
    if (p->done) FinishActiveTurn(s, "end_turn");
  } else if (type == msg::kPermissionRequest) {
    HandlePermissionRequest(s, env->payload);
  } else if (type == msg::kPermissionResolved) {
    auto p = protocol::DecodePayload<protocol::PermissionResolvedPayload>(env->payload);
    if (!p) return;
    const bool allowed = p->decision == protocol::decision::kAllow;
    std::lock_guard write(writeMu_);
    Json update{{"sessionUpdate", "tool_call_update"},
                {"toolCallId", p->callId},
                {"status", allowed ? "in_progress" : "failed"}};
    {
      std::lock_guard lock(mu_);
      std::erase_if(pendingPerms_, [&](const auto& entry) {
        return entry.second.sessionId == sid && entry.second.callId == p->callId;
      });
      auto it = s->toolCalls.find(p->callId);
      if (it != s->toolCalls.end()) {
        // A closed call stays closed; a refused one will not run, so this is its end.
        if (it->second.closed) return;
        if (!allowed) {
          std::string why = "Permission denied";
          if (!p->reason.empty()) why += ": " + p->reason;
          update = AcpToolCallAbandoned(p->callId, why);
          update["sessionUpdate"] = "tool_call_update";
          MarkClosed(*s, it->second, p->callId);
        }
      }
    }
    WriteRpcLocked(SessionUpdate(sid, std::move(update)));
  }
}

void AcpAdapter::HandlePermissionRequest(const SessionPtr& s, const std::string& payload) {
  auto p = protocol::DecodePayload<protocol::PermissionRequestPayload>(payload);
  if (!p) return;
  const std::string& sid = s->id;
  std::lock_guard write(writeMu_);
  std::optional<Json> announce;
  std::string permId;
  bool replaying = false;
  {
    std::lock_guard lock(mu_);
    replaying = s->replaying;
    auto [it, added] = s->toolCalls.try_emplace(p->callId);
    if (added) {
      it->second.tool = p->tool;
      it->second.input = p->input;
      Json start = AcpToolCallStart(p->callId, p->tool, p->input, s->workspace);
      start["sessionUpdate"] = "tool_call";
      start["status"] = "pending";
      announce = std::move(start);
    }
    if (!replaying) {
      permId = "perm-" + std::to_string(++nextPermSeq_);
      pendingPerms_[NormalizeJsonIdKey(base::Dump(Json(permId)))] = PendingPermission{sid, p->callId};
    }
  }
  // The request refers to a call the IDE has been shown.
  if (announce) WriteRpcLocked(SessionUpdate(sid, std::move(*announce)));
  // A request in a loaded session's history was answered (or dropped) long ago.
  if (replaying) return;
  Json toolCall{
      {"toolCallId", p->callId},
      {"title", p->description.empty() ? p->tool : p->description},
      {"kind", MapAcpToolKind(p->tool)},
      {"status", "pending"},
      {"rawInput", p->input.is_null() ? Json::object() : p->input},
  };
  WriteRpcLocked(Json{
      {"jsonrpc", "2.0"},
      {"id", permId},
      {"method", "session/request_permission"},
      {"params", {{"sessionId", sid}, {"toolCall", std::move(toolCall)}, {"options", PermissionOptions()}}},
  });
}

void AcpAdapter::FinishActiveTurn(const SessionPtr& s, std::string_view stopReason) {
  std::optional<ActivePromptTurn> turn;
  {
    std::lock_guard lock(mu_);
    turn = std::exchange(s->activePrompt, std::nullopt);
  }
  if (turn)
    EndTurn(s, std::move(turn), Json{{"result", {{"stopReason", stopReason}}}}, "Not finished when the turn ended");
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
