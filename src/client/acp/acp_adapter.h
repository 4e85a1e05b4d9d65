#pragma once
// The IDE adapter: the Agent Client Protocol (JSON-RPC 2.0, one message per line) on standard
// input and output, bridged to one gateway session per ACP session.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "client/acp/acp_session.h"
#include "client/acp/gateway_conn.h"
#include "client/acp/io.h"
#include "client/acp/jsonrpc.h"
#include "client/acp/session_source.h"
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
  AcpDialFn dial;                      // absent: the WebSocket dial (DialWsConn)
  // Creates and starts the runner; needed when EnableRunner is set (the command supplies
  // the local tool runner, tests a stand-in).
  AcpRunnerStartFn startRunner;
  // The gateway does not say when a replay is over: a load takes it as over once the last
  // envelope seen before has come again and nothing came for replayQuiet, or after replayLimit.
  std::chrono::milliseconds replayQuiet{300};
  std::chrono::milliseconds replayLimit{10000};
};

struct AcpPermissionDecision {
  std::string decision;
  std::string reason;  // empty: none
};

// The prompt text of "session/prompt" params: "text", else "prompt" as a string, else the
// "text" of every text-bearing element of a "prompt" array joined by LF.
std::string ExtractPromptText(const std::optional<base::Json>& params);
// The IDE's answer to a permission request turned into the gateway's decision.
AcpPermissionDecision ParseAcpPermissionDecision(const std::optional<base::Json>& result);

class AcpAdapter : public std::enable_shared_from_this<AcpAdapter> {
 public:
  ~AcpAdapter();
  AcpAdapter(const AcpAdapter&) = delete;
  AcpAdapter& operator=(const AcpAdapter&) = delete;

  // Serves the IDE until its input ends (no error) or cannot be read; always stops.
  base::Status Run();
  // Closes every session's connection and runner and releases the sessions (a session that
  // holds a conversation is kept for a later load, the others deleted); safe to call more
  // than once.
  void Stop();

 private:
  friend std::shared_ptr<AcpAdapter> NewAcpAdapter(AcpOptions opts);
  friend struct AcpAdapterProbe;  // tests and the fuzz target drive the internals
  explicit AcpAdapter(AcpOptions opts);
  using SessionPtr = std::shared_ptr<AcpSession>;

  // IDE side.
  void HandleStdioLine(std::string_view line);
  void HandleAuthenticate(const std::string& rawId);
  void HandleNewSession(const std::string& rawId, const std::optional<base::Json>& params);
  void HandleLoadSession(const std::string& rawId, const std::optional<base::Json>& params);
  void HandlePrompt(const std::string& rawId, const std::optional<base::Json>& params);
  void HandleCancel(const std::optional<std::string>& rawId, const std::optional<base::Json>& params);
  void HandleIdeResponse(const std::string& rawId, const std::optional<base::Json>& result,
                         const std::optional<JsonRpcError>& error);
  // The session's workspace from the request's "cwd", unless one was fixed for all.
  base::Result<std::string> WorkspaceFor(const std::optional<base::Json>& params) const;
  // The open session "params"."sessionId" names, or null.
  SessionPtr FindSession(const std::optional<base::Json>& params);
  base::Status EnsureConnected(const SessionPtr& s);
  void HandleConnClosed(const std::weak_ptr<AcpSession>& weak, uint64_t epoch);
  // Waits until a load's replay is over (see AcpOptions::replayQuiet).
  void AwaitReplay(const SessionPtr& s, int64_t upTo);
  template <class Payload>
  void SendGateway(const SessionPtr& s, std::string_view type, const Payload& payload);
  void WriteRpc(const base::Json& value, std::optional<std::string_view> rawId = std::nullopt);
  void WriteRpcResult(std::string_view rawId, base::Json result);
  void WriteRpcError(std::optional<std::string_view> rawId, int64_t code, const std::string& message);
  // Writes under writeMu_, which the caller holds: lines that must keep their order are
  // decided and written under it.
  void WriteRpcLocked(const base::Json& value, std::optional<std::string_view> rawId = std::nullopt);

  // Gateway side.
  void HandleGatewayMsg(const SessionPtr& s, const std::string& text);
  void HandlePermissionRequest(const SessionPtr& s, const std::string& text);
  // Ends the session's prompt turn, if `turn` is one: its open tool calls are closed with
  // `why` first, then the turn is answered with `answer` (a result or an error member).
  void EndTurn(const SessionPtr& s, std::optional<ActivePromptTurn> turn, base::Json answer, std::string_view why);
  void FinishActiveTurn(const SessionPtr& s, std::string_view stopReason);
  base::Json SessionUpdate(const std::string& sessionId, base::Json update) const;
  void SendSessionUpdate(const std::string& sessionId, base::Json update);
  // Marks every open tool call of `s` closed and returns their final updates (under mu_).
  std::vector<base::Json> CloseOpenToolCalls(AcpSession& s, std::string_view why);
  // Marks a call closed and forgets the oldest closed ones beyond a bound (under mu_).
  void MarkClosed(AcpSession& s, AcpToolCallState& call, const std::string& callId);

  // The runner's reports of the calls it runs.
  void OnCallStarted(const SessionPtr& s, const protocol::ToolExecutePayload& call);
  void OnCallEnded(const SessionPtr& s, const protocol::ToolResultPayload& result);

  AcpOptions opts_;
  std::shared_ptr<ByteReader> in_;
  std::shared_ptr<ByteWriter> out_;
  std::mutex writeMu_;             // one JSON-RPC line is written at a time; taken before mu_, never after
  std::mutex mu_;                  // guards the fields below and every AcpSession's; never held across I/O
  std::condition_variable heard_;  // a session received an envelope (wakes a load's wait)
  std::map<std::string, SessionPtr> sessions_;
  int64_t nextPermSeq_ = 0;
  struct PendingPermission {
    std::string sessionId;
    std::string callId;
  };
  std::map<std::string, PendingPermission> pendingPerms_;  // normalised request id -> its call
};

// A new adapter, not connected; absent Input and Output become standard input and output.
std::shared_ptr<AcpAdapter> NewAcpAdapter(AcpOptions opts);

}  // namespace zu::client
