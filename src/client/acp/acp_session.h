#pragma once
// What the adapter keeps of one ACP session: its gateway session, connection, runner,
// workspace, prompt turn and the tool calls shown to the IDE. Every field is guarded by the
// adapter's lock, except outSeq.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "client/acp/gateway_conn.h"
#include "client/acp/session_source.h"

namespace zu::client {

struct ActivePromptTurn {
  std::string rpcId;  // the raw JSON id of the "session/prompt" request
  bool sawRunning = false;
  uint64_t connEpoch = 0;  // the connection the prompt went out on
};

// A tool call shown to the IDE. `closed` once its final update went out; closed calls are
// remembered for a while so a late report of one (a result after a cancel, a repeated
// delivery) shows nothing.
struct AcpToolCallState {
  std::string tool;
  base::Json input;
  std::optional<std::string> oldText;  // Write: the file before the call, when it existed
  bool closed = false;
};

struct AcpSession {
  std::string id;
  AcpSessionGrant grant;
  std::string workspace;
  std::shared_ptr<AcpGatewayConn> conn;
  uint64_t connEpoch = 0;  // counts the connections dialled, so a late close finds its own turn only
  std::shared_ptr<AcpRunner> runner;
  std::atomic<int64_t> outSeq{0};  // last sequence number sent on this session
  int64_t lastSeq = 0;             // highest sequence number received
  std::optional<ActivePromptTurn> activePrompt;
  std::map<std::string, AcpToolCallState> toolCalls;
  std::deque<std::string> closedCalls;  // oldest first, to forget them in order
  // Holds a conversation worth loading later: prompted here, or loaded.
  bool conversation = false;
  // A load is replaying the history: permission requests in it are shown, never asked again.
  bool replaying = false;
  std::chrono::steady_clock::time_point lastHeard{};
};

}  // namespace zu::client
