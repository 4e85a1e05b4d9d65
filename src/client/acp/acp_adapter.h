#pragma once
// The IDE adapter: the Agent Client Protocol (JSON-RPC 2.0, one message per line) on standard
// input and output, bridged to one remote session on the gateway.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "client/acp/gateway_conn.h"
#include "client/acp/io.h"
#include "client/acp/jsonrpc.h"
#include "gateway/endpoint.h"

namespace zu::client {

struct AcpOptions {
  // The session's WebSocket URL, its identifier (empty: a generated "acp-" identifier) and
  // the client's bearer token (trimmed before use).
  gateway::SessionEndpoint endpoint;
  std::string runnerToken;             // empty: the client's token
  std::string workspaceRoot;           // the runner's workspace; empty: the current directory
  bool enableRunner = false;           // start a local tool runner with each connection
  std::shared_ptr<ByteReader> input;   // absent: standard input
  std::shared_ptr<ByteWriter> output;  // absent: standard output
  base::LogFn logFn;                   // handed to the runner; the adapter logs nothing
  AcpDialFn dial;                      // absent: the WebSocket dial (DialWsConn)
  // Creates and starts the runner; needed when EnableRunner is set (the command supplies
  // the local tool runner, tests a stand-in).
  AcpRunnerStartFn startRunner;
};

struct ActivePromptTurn {
  std::string rpcId;  // the raw JSON id of the "session/prompt" request
  bool sawRunning = false;
  uint64_t connEpoch = 0;  // the connection the prompt went out on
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
// The ACP tool kind for a tool name (exact, case-sensitive).
std::string_view MapAcpToolKind(std::string_view tool);

class AcpAdapter : public std::enable_shared_from_this<AcpAdapter> {
 public:
  ~AcpAdapter();
  AcpAdapter(const AcpAdapter&) = delete;
  AcpAdapter& operator=(const AcpAdapter&) = delete;

  // Serves the IDE until its input ends (no error) or cannot be read; always stops.
  base::Status Run();
  // Closes the connection and stops the runner; safe to call more than once.
  void Stop();

 private:
  friend std::shared_ptr<AcpAdapter> NewAcpAdapter(AcpOptions opts);
  friend struct AcpAdapterProbe;  // tests and the fuzz target drive the internals
  explicit AcpAdapter(AcpOptions opts);

  // IDE side.
  void HandleStdioLine(std::string_view line);
  void HandlePrompt(const std::string& rawId, const std::optional<base::Json>& params);
  base::Status EnsureConnected();
  void HandleConnClosed(uint64_t epoch);
  void HandleCancel(const std::optional<base::Json>& params);
  void HandleIdeResponse(const std::string& rawId, const std::optional<base::Json>& result,
                         const std::optional<JsonRpcError>& error);
  template <class Payload>
  void SendGateway(std::string_view type, const Payload& payload);
  void WriteRpc(const base::Json& value, std::optional<std::string_view> rawId = std::nullopt);
  void WriteRpcResult(std::string_view rawId, base::Json result);
  void WriteRpcError(std::string_view rawId, int64_t code, const std::string& message);

  // Gateway side.
  void HandleGatewayMsg(const std::string& text);
  void FinishActiveTurn(std::string_view stopReason);
  void SendSessionUpdate(const std::string& sessionId, base::Json update);

  AcpOptions opts_;
  std::shared_ptr<ByteReader> in_;
  std::shared_ptr<ByteWriter> out_;
  std::mutex writeMu_;  // one JSON-RPC line is written at a time
  std::mutex mu_;       // guards every field below except outSeq; never held across I/O
  std::string sessionId_;
  std::shared_ptr<AcpGatewayConn> conn_;
  uint64_t connEpoch_ = 0;  // counts the connections dialled, so a late close finds its own turn only
  std::shared_ptr<AcpRunner> localRunner_;
  std::atomic<int64_t> outSeq_{0};
  int64_t lastSeq_ = 0;
  int64_t nextPermSeq_ = 0;
  std::optional<ActivePromptTurn> activePrompt_;
  std::map<std::string, std::string> pendingPerms_;  // normalised request id -> tool call id
};

// A new adapter, not connected; absent Input and Output become standard input and output.
std::shared_ptr<AcpAdapter> NewAcpAdapter(AcpOptions opts);

}  // namespace zu::client
