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

std::string_view MapAcpToolKind(std::string_view tool) {
  namespace t = protocol::tool;
  if (tool == t::kRead) return "read";
  if (tool == t::kEdit || tool == t::kWrite) return "edit";
  if (tool == t::kBash) return "execute";
  if (tool == t::kGlob || tool == t::kGrep) return "search";
  return "other";
}

void AcpAdapter::HandleGatewayMsg(const std::string& text) {
  auto env = protocol::ParseEnvelope(text);
  if (!env) return;
  std::string sid;
  {
    std::lock_guard lock(mu_);
    // Replay after a reconnect starts from here, so an old envelope must not pull it back.
    if (env->seq > lastSeq_) lastSeq_ = env->seq;
    sid = sessionId_;
  }
  namespace msg = protocol::msg;
  namespace st = protocol::status;
  const std::string& type = env->type;

  if (type == msg::kSessionStatus) {
    auto p = protocol::DecodePayload<protocol::SessionStatusPayload>(env->payload);
    if (!p) return;
    std::optional<ActivePromptTurn> ended;
    std::string_view reason;
    {
      std::lock_guard lock(mu_);
      if (!activePrompt_) return;
      const std::string& s = p->status;
      if (s == st::kRunning || s == st::kWaitingPermission) {
        activePrompt_->sawRunning = true;
      } else if (s == st::kIdle && activePrompt_->sawRunning) {
        // An idle seen before the turn ran is the session's state from before the prompt.
        ended = std::exchange(activePrompt_, std::nullopt);
        reason = "end_turn";
      } else if (s == st::kError) {
        ended = std::exchange(activePrompt_, std::nullopt);
        reason = "refusal";
      } else if (s == st::kClosed) {
        ended = std::exchange(activePrompt_, std::nullopt);
        reason = "end_turn";
      }
    }
    if (ended) WriteRpcResult(ended->rpcId, Json{{"stopReason", reason}});
  } else if (type == msg::kThinkingDelta) {
    auto p = protocol::DecodePayload<protocol::DeltaPayload>(env->payload);
    if (!p) return;
    if (!p->delta.empty()) SendSessionUpdate(sid, TextChunk("agent_thought_chunk", p->delta));
  } else if (type == msg::kAssistantDelta) {
    auto p = protocol::DecodePayload<protocol::DeltaPayload>(env->payload);
    if (!p) return;
    if (!p->delta.empty()) SendSessionUpdate(sid, TextChunk("agent_message_chunk", p->delta));
    if (p->done) FinishActiveTurn("end_turn");
  } else if (type == msg::kPermissionRequest) {
    auto p = protocol::DecodePayload<protocol::PermissionRequestPayload>(env->payload);
    if (!p) return;
    std::string permId;
    {
      std::lock_guard lock(mu_);
      permId = "perm-" + std::to_string(++nextPermSeq_);
      pendingPerms_[NormalizeJsonIdKey(base::Dump(Json(permId)))] = p->callId;
    }
    Json toolCall{
        {"toolCallId", p->callId},
        {"title", p->description.empty() ? p->tool : p->description},
        {"kind", MapAcpToolKind(p->tool)},
        {"status", "pending"},
        {"rawInput", p->input.is_null() ? Json::object() : p->input},
    };
    WriteRpc(Json{
        {"jsonrpc", "2.0"},
        {"id", permId},
        {"method", "session/request_permission"},
        {"params", {{"sessionId", sid}, {"toolCall", std::move(toolCall)}, {"options", PermissionOptions()}}},
    });
  } else if (type == msg::kPermissionResolved) {
    auto p = protocol::DecodePayload<protocol::PermissionResolvedPayload>(env->payload);
    if (!p) return;
    {
      std::lock_guard lock(mu_);
      std::erase_if(pendingPerms_, [&](const auto& entry) { return entry.second == p->callId; });
    }
    SendSessionUpdate(sid, Json{{"sessionUpdate", "tool_call_update"},
                                {"toolCallId", p->callId},
                                {"status", p->decision == protocol::decision::kAllow ? "in_progress" : "failed"}});
  }
}

void AcpAdapter::FinishActiveTurn(std::string_view stopReason) {
  std::optional<ActivePromptTurn> turn;
  {
    std::lock_guard lock(mu_);
    turn = std::exchange(activePrompt_, std::nullopt);
  }
  if (turn) WriteRpcResult(turn->rpcId, Json{{"stopReason", stopReason}});
}

void AcpAdapter::SendSessionUpdate(const std::string& sessionId, Json update) {
  WriteRpc(Json{
      {"jsonrpc", "2.0"},
      {"method", "session/update"},
      {"params", {{"sessionId", sessionId}, {"update", std::move(update)}}},
  });
}

}  // namespace zu::client
