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
#include <set>
#include <string>

#include "base/json.h"
#include "client/acp/gateway_conn.h"
#include "client/acp/session_source.h"
#include "protocol/payloads.h"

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
  std::string status;                  // the last status the IDE was shown
  bool closed = false;
  bool ranHere = false;  // this process's runner started it, so its result will come here
  // Live output of a running command: its end, and whether some of it waits to be shown.
  std::string output;
  uint64_t outputBytes = 0;  // all of it, shown or not
  bool outputHeld = false;
  std::chrono::steady_clock::time_point outputShown{};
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
  // A cancel took the turn: what the gateway still sends of it (text, permission requests,
  // calls) is not shown, until it reports the session idle or the next prompt goes out.
  bool cancelling = false;
  std::map<std::string, AcpToolCallState> toolCalls;
  std::deque<std::string> closedCalls;  // oldest first, to forget them in order
  std::set<std::string> deniedAlways;   // AcpOperationKey of what the user chose "Always deny" for
  // This process has offered the session a title (the store keeps the first one it got).
  bool titled = false;
  // A load is replaying the history: permission requests in it are shown, never asked again,
  // and nothing shown is recorded again.
  bool replaying = false;
  std::deque<base::Json> history;  // what a load has still to show of the local history
  // Permission requests a load's replay showed that nothing since has settled: still
  // waiting on the gateway, so asked again once the load is over.
  std::map<std::string, protocol::PermissionRequestPayload> unanswered;
  bool closed = false;    // session/close took it: nothing more is recorded or kept
  bool stopping = false;  // the adapter is stopping: what it closes now is no history
  std::chrono::steady_clock::time_point lastHeard{};
};

}  // namespace zu::client
