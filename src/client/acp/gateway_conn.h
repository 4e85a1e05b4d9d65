#pragma once
// The adapter's view of its gateway connection and of the local runner it starts, kept
// small so tests and the fuzz target can stand in for both, and so the adapter needs no
// runner of its own: the command hands it a way to start one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "gateway/endpoint.h"
#include "protocol/payloads.h"

namespace zu::client {

using AcpHeaders = std::vector<std::pair<std::string, std::string>>;

// One WebSocket connection to the gateway. Close handlers run once, after IsOpen turned
// false, on whichever thread tore the connection down.
class AcpGatewayConn {
 public:
  virtual ~AcpGatewayConn() = default;
  virtual void OnMessage(std::function<void(const std::string&)> handler) = 0;
  virtual void OnClose(std::function<void()> handler) = 0;
  virtual void StartReadLoop() = 0;
  virtual base::Status SendText(std::string_view text) = 0;
  virtual base::Status Close(uint16_t code, std::string_view reason) = 0;
  virtual bool IsOpen() const = 0;
};

using AcpDialFn = std::function<base::Result<std::shared_ptr<AcpGatewayConn>>(
    const std::string& url, const AcpHeaders& headers, std::chrono::milliseconds timeout)>;

// A started local tool runner; the adapter cancels its calls and stops it.
class AcpRunner {
 public:
  virtual ~AcpRunner() = default;
  // Ends every call running now, as the gateway's "tool_cancel" of each would.
  virtual void CancelRunning() = 0;
  virtual void Stop() = 0;
};

// What a runner is started with; the rest of its options are fixed (reconnecting, default
// backup directory).
struct AcpRunnerSpec {
  gateway::SessionEndpoint endpoint;  // the session, with the runner's token
  std::string workspaceRoot;
  base::LogFn logFn;
  // Told of each call the runner runs (on the call's thread), so the IDE can be shown it.
  std::function<void(const protocol::ToolExecutePayload& call)> callStarted;
  std::function<void(const protocol::ToolResultPayload& result)> callEnded;
  // Told of each piece of a running command's output (on the thread that read it).
  std::function<void(const std::string& callId, const std::string& chunk)> callOutput;
  // Present when the IDE reads files for the agent ("fs/read_text_file"): the editor's text
  // of the file at the absolute `path`, unsaved changes included; nullopt when the IDE cannot
  // say before `ctx` ends or its time is up, and the Read then reads the disk.
  std::function<std::optional<std::string>(const std::string& path, const base::Context& ctx)> readText;
};

// Creates and starts a runner; an error of either step is returned.
using AcpRunnerStartFn = std::function<base::Result<std::shared_ptr<AcpRunner>>(const AcpRunnerSpec& spec)>;

// The production connection: a WebSocket dial, wrapped as the adapter's connection.
base::Result<std::shared_ptr<AcpGatewayConn>> DialWsConn(const std::string& url, const AcpHeaders& headers,
                                                         std::chrono::milliseconds timeout);

}  // namespace zu::client
