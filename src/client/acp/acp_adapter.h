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

namespace zu::client {

struct AcpOptions {
  std::string GatewayURL;     // the session's WebSocket base URL
  std::string Token;          // the client's bearer token (trimmed before use)
  std::string RunnerToken;    // empty: use Token
  std::string SessionID;      // empty: a generated "acp-" identifier
  std::string WorkspaceRoot;  // the runner's workspace; empty: the current directory
  bool EnableRunner = false;  // start a local tool runner with each connection
  std::shared_ptr<ByteReader> Input;   // absent: standard input
  std::shared_ptr<ByteWriter> Output;  // absent: standard output
  AcpLogFn LogFn;                      // handed to the runner; the adapter logs nothing
  // Stand-ins for tests; absent means the real WebSocket dial and the real LocalRunner.
  AcpDialFn Dial;
  AcpRunnerStartFn StartRunner;
};

struct activePromptTurn {
  std::string rpcID;  // the raw JSON id of the "session/prompt" request
  bool sawRunning = false;
  uint64_t connEpoch = 0;  // the connection the prompt went out on
};

struct acpPermissionDecision {
  std::string decision;
  std::string reason;  // empty: none
};

// The prompt text of "session/prompt" params: "text", else "prompt" as a string, else the
// "text" of every text-bearing element of a "prompt" array joined by LF.
std::string extractPromptText(const std::optional<base::Json>& params);
// The IDE's answer to a permission request turned into the gateway's decision.
acpPermissionDecision parseAcpPermissionDecision(const std::optional<base::Json>& result);
// The ACP tool kind for a tool name (exact, case-sensitive).
std::string_view mapAcpToolKind(std::string_view tool);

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
  void handleStdioLine(std::string_view line);
  void handlePrompt(const std::string& rawID, const std::optional<base::Json>& params);
  base::Status ensureConnected();
  void handleConnClosed(uint64_t epoch);
  void handleCancel(const std::optional<base::Json>& params);
  void handleIdeResponse(const std::string& rawID, const std::optional<base::Json>& result,
                         const std::optional<jsonRPCError>& error);
  template <class Payload>
  void sendGateway(std::string_view type, const Payload& payload);
  void writeRPC(const base::Json& value, std::optional<std::string_view> rawID = std::nullopt);
  void writeRPCResult(std::string_view rawID, base::Json result);
  void writeRPCError(std::string_view rawID, int64_t code, const std::string& message);

  // Gateway side.
  void handleGatewayMsg(const std::string& text);
  void finishActiveTurn(std::string_view stopReason);
  void sendSessionUpdate(const std::string& sessionID, base::Json update);

  AcpOptions opts;
  std::shared_ptr<ByteReader> in;
  std::shared_ptr<ByteWriter> out;
  std::mutex writeMu;  // one JSON-RPC line is written at a time
  std::mutex mu;       // guards every field below except outSeq; never held across I/O
  std::string sessionID;
  std::shared_ptr<AcpGatewayConn> conn;
  uint64_t connEpoch = 0;  // counts the connections dialled, so a late close finds its own turn only
  std::shared_ptr<AcpRunner> localRunner;
  std::atomic<int64_t> outSeq{0};
  int64_t lastSeq = 0;
  int64_t nextPermSeq = 0;
  std::optional<activePromptTurn> activePrompt;
  std::map<std::string, std::string> pendingPerms;  // normalised request id -> tool call id
};

// A new adapter, not connected; absent Input and Output become standard input and output.
std::shared_ptr<AcpAdapter> NewAcpAdapter(AcpOptions opts);

}  // namespace zu::client
