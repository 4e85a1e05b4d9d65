// The gateway side of the adapter: session envelopes turned into ACP notifications, permission
// requests and the end of the IDE's prompt turn.

#include <string>
#include <utility>

#include "client/acp/acp_adapter.h"
#include "protocol/envelope.h"
#include "protocol/payloads.h"
#include "protocol/types.h"

namespace zu::client {
namespace {

using base::Json;

Json textChunk(std::string_view kind, const std::string& text) {
  return Json{{"sessionUpdate", kind}, {"content", {{"type", "text"}, {"text", text}}}};
}

Json permissionOptions() {
  return Json::array({
      Json{{"optionId", "allow"}, {"name", "Allow"}, {"kind", "allow_once"}},
      Json{{"optionId", "deny"}, {"name", "Deny"}, {"kind", "reject_once"}},
  });
}

}  // namespace

std::string_view mapAcpToolKind(std::string_view tool) {
  namespace t = protocol::tool;
  if (tool == t::kRead) return "read";
  if (tool == t::kEdit || tool == t::kWrite) return "edit";
  if (tool == t::kBash) return "execute";
  if (tool == t::kGlob || tool == t::kGrep) return "search";
  return "other";
}

void AcpAdapter::handleGatewayMsg(const std::string& text) {
  auto env = protocol::ParseEnvelope(text);
  if (!env) return;
  std::string sid;
  {
    std::lock_guard lock(mu);
    // Replay after a reconnect starts from here, so an old envelope must not pull it back.
    if (env->seq > lastSeq) lastSeq = env->seq;
    sid = sessionID;
  }
  namespace msg = protocol::msg;
  namespace st = protocol::status;
  const std::string& type = env->type;

  if (type == msg::kSessionStatus) {
    auto p = protocol::DecodePayload<protocol::SessionStatusPayload>(env->payload);
    if (!p) return;
    std::optional<activePromptTurn> ended;
    std::string_view reason;
    {
      std::lock_guard lock(mu);
      if (!activePrompt) return;
      const std::string& s = p->status;
      if (s == st::kRunning || s == st::kWaitingPermission) {
        activePrompt->sawRunning = true;
      } else if (s == st::kIdle && activePrompt->sawRunning) {
        // An idle seen before the turn ran is the session's state from before the prompt.
        ended = std::exchange(activePrompt, std::nullopt);
        reason = "end_turn";
      } else if (s == st::kError) {
        ended = std::exchange(activePrompt, std::nullopt);
        reason = "refusal";
      } else if (s == st::kClosed) {
        ended = std::exchange(activePrompt, std::nullopt);
        reason = "end_turn";
      }
    }
    if (ended) writeRPCResult(ended->rpcID, Json{{"stopReason", reason}});
  } else if (type == msg::kThinkingDelta) {
    auto p = protocol::DecodePayload<protocol::DeltaPayload>(env->payload);
    if (!p) return;
    if (!p->delta.empty()) sendSessionUpdate(sid, textChunk("agent_thought_chunk", p->delta));
  } else if (type == msg::kAssistantDelta) {
    auto p = protocol::DecodePayload<protocol::DeltaPayload>(env->payload);
    if (!p) return;
    if (!p->delta.empty()) sendSessionUpdate(sid, textChunk("agent_message_chunk", p->delta));
    if (p->done) finishActiveTurn("end_turn");
  } else if (type == msg::kPermissionRequest) {
    auto p = protocol::DecodePayload<protocol::PermissionRequestPayload>(env->payload);
    if (!p) return;
    std::string permID;
    {
      std::lock_guard lock(mu);
      permID = "perm-" + std::to_string(++nextPermSeq);
      pendingPerms[normalizeJSONIDKey(base::Dump(Json(permID)))] = p->call_id;
    }
    Json toolCall{
        {"toolCallId", p->call_id},
        {"title", p->description.empty() ? p->tool : p->description},
        {"kind", mapAcpToolKind(p->tool)},
        {"status", "pending"},
        {"rawInput", p->input.is_null() ? Json::object() : p->input},
    };
    writeRPC(Json{
        {"jsonrpc", "2.0"},
        {"id", permID},
        {"method", "session/request_permission"},
        {"params", {{"sessionId", sid}, {"toolCall", std::move(toolCall)}, {"options", permissionOptions()}}},
    });
  } else if (type == msg::kPermissionResolved) {
    auto p = protocol::DecodePayload<protocol::PermissionResolvedPayload>(env->payload);
    if (!p) return;
    {
      std::lock_guard lock(mu);
      std::erase_if(pendingPerms, [&](const auto& entry) { return entry.second == p->call_id; });
    }
    sendSessionUpdate(sid, Json{{"sessionUpdate", "tool_call_update"},
                                {"toolCallId", p->call_id},
                                {"status", p->decision == protocol::decision::kAllow ? "in_progress" : "failed"}});
  }
}

void AcpAdapter::finishActiveTurn(std::string_view stopReason) {
  std::optional<activePromptTurn> turn;
  {
    std::lock_guard lock(mu);
    turn = std::exchange(activePrompt, std::nullopt);
  }
  if (turn) writeRPCResult(turn->rpcID, Json{{"stopReason", stopReason}});
}

void AcpAdapter::sendSessionUpdate(const std::string& sessionID, Json update) {
  writeRPC(Json{
      {"jsonrpc", "2.0"},
      {"method", "session/update"},
      {"params", {{"sessionId", sessionID}, {"update", std::move(update)}}},
  });
}

}  // namespace zu::client
