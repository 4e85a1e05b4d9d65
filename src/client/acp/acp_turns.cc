// Prompt turns: a prompt sent and recorded, a cancel that always wins, and the end of a turn.

#include <utility>
#include <vector>

#include "client/acp/acp_adapter.h"
#include "client/acp/params.h"
#include "protocol/envelope.h"
#include "protocol/payloads.h"
#include "protocol/types.h"

namespace zu::client {
namespace {

using base::Json;

// A prompt's blocks kept in the history for a later load; an embedded file makes a prompt
// large, and a history entry that size is not worth its cost: the text is kept, cut.
constexpr size_t kHistoryPromptBytes = 256 * 1024;

Json HistoryBlocks(const AcpPrompt& prompt) {
  if (base::Dump(prompt.blocks).size() <= kHistoryPromptBytes) return prompt.blocks;
  return Json::array({Json{{"type", "text"}, {"text", AcpHead(prompt.text, SIZE_MAX, kHistoryPromptBytes)}}});
}

}  // namespace

void AcpAdapter::HandlePrompt(const std::string& rawId, const std::optional<Json>& params) {
  SessionPtr s = FindSession(params);
  if (!s) {
    const Json* sid = StringParam(params, "sessionId");
    WriteRpcError(rawId, kJsonRpcInvalidParams,
                  "Unknown session: " + (sid ? sid->get<std::string>() : std::string("(none given)")));
    return;
  }
  // Refused before anything is sent: content that cannot reach the agent is not dropped.
  auto prompt = ParseAcpPrompt(params);
  if (!prompt) {
    WriteRpcError(rawId, kJsonRpcInvalidParams, "Invalid params: " + prompt.error().Text());
    return;
  }
  if (auto st = EnsureConnected(s); !st) {
    WriteRpcError(rawId, kAcpServerError, "vost-server not connected: " + st.error().Text());
    return;
  }
  bool busy = false;
  bool lost = false;
  bool titled = true;
  int64_t seq = 0;
  {
    std::lock_guard lock(mu_);
    if (s->activePrompt) {
      busy = true;
    } else if (!s->conn || !s->conn->IsOpen()) {
      // The connection died after it was checked; its close handler may already have run and
      // would never answer a turn recorded now.
      lost = true;
    } else {
      s->activePrompt = ActivePromptTurn{rawId, false, s->connEpoch};
      s->cancelling = false;
      titled = std::exchange(s->titled, true);
      seq = s->lastSeq;
    }
  }
  if (busy) {
    WriteRpcError(rawId, kAcpPromptBusy, "A prompt turn is already active");
    return;
  }
  if (lost) {
    WriteRpcError(rawId, kAcpServerError, "connection closed");
    return;
  }
  {
    // Recorded before it is sent: what answers it is recorded after it.
    std::lock_guard write(writeMu_);
    Record(s, Json{{"kind", "prompt"}, {"content", HistoryBlocks(*prompt)}}, seq);
  }
  protocol::UserPromptPayload payload;
  payload.text = prompt->text;
  payload.promptId = StringParamOr(params, "promptId", protocol::RandomId("p", 6));
  SendGateway(s, protocol::msg::kUserPrompt, protocol::ToJson(payload));
  if (!titled) opts_.sessions->Title(s->id, AcpPromptTitle(prompt->text));
}

bool AcpAdapter::CancelTurn(const SessionPtr& s) {
  std::optional<ActivePromptTurn> turn;
  std::shared_ptr<AcpRunner> runner;
  {
    std::lock_guard lock(mu_);
    // Claimed before anything is sent: the gateway's answer to the cancel (an idle, say)
    // finds no turn to end, so this turn's answer is "cancelled" whatever comes first.
    turn = std::exchange(s->activePrompt, std::nullopt);
    if (turn) s->cancelling = true;
    runner = s->runner;
  }
  // The runner's own calls end here: a gateway that sends no "tool_cancel" must not leave a
  // command running that the IDE shows as cancelled.
  if (runner) runner->CancelRunning();
  const bool hadTurn = turn.has_value();
  EndTurn(s, std::move(turn), Json{{"result", {{"stopReason", "cancelled"}}}}, "Cancelled");
  return hadTurn;
}

void AcpAdapter::HandleCancel(const std::optional<std::string>& rawId, const std::optional<Json>& params) {
  SessionPtr s = FindSession(params);
  if (!s) {
    if (rawId) {
      const Json* sid = StringParam(params, "sessionId");
      WriteRpcError(*rawId, kJsonRpcInvalidParams,
                    "Unknown session: " + (sid ? sid->get<std::string>() : std::string("(none given)")));
    }
    return;
  }
  CancelTurn(s);
  protocol::CancelPayload cancel;
  cancel.reason = StringParamOr(params, "reason", "Cancelled by IDE");
  SendGateway(s, protocol::msg::kCancel, protocol::ToJson(cancel));
  if (rawId) WriteRpcResult(*rawId, Json::object());
}

void AcpAdapter::EndTurn(const SessionPtr& s, std::optional<ActivePromptTurn> turn, Json answer, std::string_view why) {
  {
    std::lock_guard write(writeMu_);
    std::vector<Json> closing;
    int64_t seq = 0;
    bool replaying = false;
    {
      std::lock_guard lock(mu_);
      closing = CloseOpenToolCalls(*s, why);
      seq = s->lastSeq;
      replaying = s->replaying;
    }
    ShowUpdates(s, std::move(closing), !replaying, seq);
    if (!turn) return;
    answer["jsonrpc"] = "2.0";
    WriteRpcLocked(answer, turn->rpcId);
  }
  // Kept at each turn's end, so a load after a crash still knows how far the history goes.
  SaveProgress(s);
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

}  // namespace zu::client
