#pragma once
// The IDE adapter: the Agent Client Protocol (JSON-RPC 2.0, one message per line) on standard
// input and output, bridged to one gateway session per ACP session.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "client/acp/acp_session.h"
#include "client/acp/gateway_conn.h"
#include "client/acp/io.h"
#include "client/acp/jsonrpc.h"
#include "client/acp/permissions.h"
#include "client/acp/prompt_content.h"
#include "client/acp/session_source.h"
#include "client/acp/timer_queue.h"
#include "client/acp/tool_calls.h"

namespace zu::client {

struct AcpOptions {
  std::shared_ptr<AcpSessionSource> sessions;  // required: where sessions come from
  // Every session's workspace and path-guard root (--workspace); empty: the "cwd" of each
  // "session/new" or "session/load".
  std::string workspaceRoot;
  bool enableRunner = false;           // start a local tool runner with each connection
  std::shared_ptr<ByteReader> input;   // absent: standard input
  std::shared_ptr<ByteWriter> output;  // absent: standard output
  base::LogFn logFn;                   // handed to the runner; the adapter logs nothing
  // Receives the one warning line the adapter has for the user (MCP servers it does not
  // forward), once per process; absent: nothing is said.
  std::function<void(const std::string& line)> warn;
  AcpDialFn dial;  // absent: the WebSocket dial (DialWsConn)
  // Creates and starts the runner; needed when EnableRunner is set (the command supplies
  // the local tool runner, tests a stand-in).
  AcpRunnerStartFn startRunner;
  // The gateway does not say when a replay is over: a load takes it as over once the last
  // envelope seen before has come again and nothing came for replayQuiet, or after replayLimit.
  std::chrono::milliseconds replayQuiet{300};
  std::chrono::milliseconds replayLimit{10000};
  // A running command's output is shown at most this often: a flood of output costs the IDE
  // a few updates a second, each with the output's end.
  std::chrono::milliseconds outputInterval{250};
  // How long a Read waits for the editor's copy of a file before it reads the disk.
  std::chrono::milliseconds ideReadTimeout{5000};
};

// The text the gateway gets for "session/prompt" params (see ParseAcpPrompt); "" when the
// prompt holds content that cannot be forwarded.
std::string ExtractPromptText(const std::optional<base::Json>& params);

class AcpAdapter : public std::enable_shared_from_this<AcpAdapter> {
 public:
  ~AcpAdapter();
  AcpAdapter(const AcpAdapter&) = delete;
  AcpAdapter& operator=(const AcpAdapter&) = delete;

  // Serves the IDE until its input ends (no error) or cannot be read; always stops.
  base::Status Run();
  // Closes every session's connection and runner; the sessions stay on the gateway and in
  // the local store, for a later load. Safe to call more than once.
  void Stop();

 private:
  friend std::shared_ptr<AcpAdapter> NewAcpAdapter(AcpOptions opts);
  friend struct AcpAdapterProbe;  // tests and the fuzz target drive the internals
  explicit AcpAdapter(AcpOptions opts);
  using SessionPtr = std::shared_ptr<AcpSession>;

  // IDE side (acp_adapter.cc).
  void HandleStdioLine(std::string_view line);
  void HandleInitialize(const std::string& rawId, const std::optional<base::Json>& params);
  void HandleAuthenticate(const std::string& rawId);
  void HandleIdeResponse(const std::string& rawId, const std::optional<base::Json>& result,
                         const std::optional<JsonRpcError>& error);
  void WriteRpc(const base::Json& value, std::optional<std::string_view> rawId = std::nullopt);
  void WriteRpcResult(std::string_view rawId, base::Json result);
  void WriteRpcError(std::optional<std::string_view> rawId, int64_t code, const std::string& message);
  // Writes under writeMu_, which the caller holds: lines that must keep their order are
  // decided and written under it.
  void WriteRpcLocked(const base::Json& value, std::optional<std::string_view> rawId = std::nullopt);

  // Sessions (acp_sessions.cc).
  void HandleNewSession(const std::string& rawId, const std::optional<base::Json>& params);
  void HandleLoadSession(const std::string& rawId, const std::optional<base::Json>& params);
  void HandleListSessions(const std::string& rawId, const std::optional<base::Json>& params);
  void HandleCloseSession(const std::string& rawId, const std::optional<base::Json>& params);
  // The session's workspace from the request's "cwd", unless one was fixed for all.
  base::Result<std::string> WorkspaceFor(const std::optional<base::Json>& params) const;
  // "params"."sessionId", or nullopt after answering that it is missing.
  std::optional<std::string> RequireSessionId(const std::string& rawId, const std::optional<base::Json>& params);
  // The open session "params"."sessionId" names, or null.
  SessionPtr FindSession(const std::optional<base::Json>& params);
  // The "_meta" of a session/new or session/load answer when the IDE named MCP servers (zu
  // does not forward them), or null; the first such session also warns the user.
  base::Json McpServersNote(const std::optional<base::Json>& params);
  base::Status EnsureConnected(const SessionPtr& s);
  void HandleConnClosed(const std::weak_ptr<AcpSession>& weak, uint64_t epoch);
  // Waits until a load's replay is over (see AcpOptions::replayQuiet).
  void AwaitReplay(const SessionPtr& s, int64_t upTo);
  // Keeps how far the session's history goes (and when it was last active) in the store.
  void SaveProgress(const SessionPtr& s);
  // Sends one envelope on the session's connection; dropped when it is not open.
  void SendGateway(const SessionPtr& s, std::string_view type, const base::OrderedJson& payload);

  // Prompt turns (acp_turns.cc).
  void HandlePrompt(const std::string& rawId, const std::optional<base::Json>& params);
  void HandleCancel(const std::optional<std::string>& rawId, const std::optional<base::Json>& params);
  // Claims the session's turn (no gateway status can end it after this) and marks the
  // session cancelling; ends the runner's calls, closes the open cards "Cancelled", answers
  // the turn "cancelled"; true when there was a turn.
  bool CancelTurn(const SessionPtr& s);
  // Ends the session's prompt turn, if `turn` is one: its open tool calls are closed with
  // `why` first, then the turn is answered with `answer` (a result or an error member).
  void EndTurn(const SessionPtr& s, std::optional<ActivePromptTurn> turn, base::Json answer, std::string_view why);
  void FinishActiveTurn(const SessionPtr& s, std::string_view stopReason);

  // Gateway side (acp_gateway.cc).
  void HandleGatewayMsg(const SessionPtr& s, const std::string& text);
  void HandleSessionStatus(const SessionPtr& s, const std::string& payload);
  void HandlePermissionRequest(const SessionPtr& s, const std::string& payload);
  void HandlePermissionResolved(const SessionPtr& s, const std::string& payload);
  // Records the request as waiting for the IDE's answer and returns the request to write
  // (under mu_).
  base::Json PermissionAsk(const AcpSession& s, const protocol::PermissionRequestPayload& p);
  base::Json SessionUpdate(const std::string& sessionId, base::Json update) const;
  void SendSessionUpdate(const std::string& sessionId, base::Json update);

  // Tool cards and the session's history (acp_cards.cc).
  void OnCallStarted(const SessionPtr& s, const protocol::ToolExecutePayload& call);
  void OnCallEnded(const SessionPtr& s, const protocol::ToolResultPayload& result);
  void OnCallOutput(const SessionPtr& s, const std::string& callId, const std::string& chunk);
  // Shows the call's output gathered since it was last shown (on the timer's thread).
  void FlushOutput(const SessionPtr& s, const std::string& callId);
  // The editor's text of `path`, asked with "fs/read_text_file"; nullopt when the IDE does not
  // answer in time, answers an error, or `ctx` ends first (on a runner's call thread).
  std::optional<std::string> ReadThroughIde(const SessionPtr& s, const std::string& path, const base::Context& ctx);
  // Marks every open tool call of `s` closed and returns their final updates (under mu_).
  std::vector<base::Json> CloseOpenToolCalls(AcpSession& s, std::string_view why);
  // Marks a call closed and forgets the oldest closed ones beyond a bound (under mu_).
  void MarkClosed(AcpSession& s, AcpToolCallState& call, const std::string& callId);
  // Writes `updates` to the IDE and, unless they replay history, adds them to it. The caller
  // holds writeMu_; `seq` is where they happened in the gateway's stream.
  void ShowUpdates(const SessionPtr& s, std::vector<base::Json> updates, bool record, int64_t seq);
  // Adds `entry` to the session's history at `seq`, unless the session was closed (writeMu_ held).
  void Record(const SessionPtr& s, base::Json entry, int64_t seq);
  // Shows the history entries of a load that came before gateway envelope `seq` (all of
  // them for INT64_MAX), merged with the replay.
  void ShowHistoryBefore(const SessionPtr& s, int64_t seq);

  AcpOptions opts_;
  std::shared_ptr<ByteReader> in_;
  std::shared_ptr<ByteWriter> out_;
  std::mutex writeMu_;             // one JSON-RPC line is written at a time; taken before mu_, never after
  std::mutex mu_;                  // guards the fields below and every AcpSession's; never held across I/O
  std::condition_variable heard_;  // a session received an envelope (wakes a load's wait)
  std::map<std::string, SessionPtr> sessions_;
  bool ideReadsFiles_ = false;  // the IDE offered fs/read_text_file in "initialize"
  bool warnedMcp_ = false;      // the MCP servers warning was given
  int64_t nextPermSeq_ = 0;
  int64_t nextReadSeq_ = 0;
  struct PendingPermission {
    std::string sessionId;
    std::string callId;
    std::string operation;  // AcpOperationKey of the call, for "always deny"
  };
  std::map<std::string, PendingPermission> pendingPerms_;  // normalised request id -> its call
  struct PendingRead {
    std::optional<std::string> text;
    bool answered = false;
  };
  // Normalised request id -> the Read waiting for it; the waiters sleep on readAnswered_.
  std::map<std::string, std::shared_ptr<PendingRead>> pendingReads_;
  std::condition_variable readAnswered_;
  bool stopped_ = false;  // Stop ran: nothing waits for the IDE any more
  TimerQueue timers_;     // shows output held back by outputInterval
};

// A new adapter, not connected; absent Input and Output become standard input and output.
std::shared_ptr<AcpAdapter> NewAcpAdapter(AcpOptions opts);

}  // namespace zu::client
