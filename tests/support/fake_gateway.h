#pragma once
// The fake gateway (tests/e2e/fakes/fake_gateway.py) as a child process, with its control
// API wrapped for C++ tests. Destroying the object stops the process.

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zu::testsupport {

// What a test gets back from the fake's HTTP answers.
struct HttpAnswer {
  long status = 0;
  std::string body;
  base::Json Json() const;  // the body parsed, or null
};

class FakeGateway {
 public:
  using Ms = std::chrono::milliseconds;

  // Starts /usr/bin/python3 fake_gateway.py and waits for its port. Check Ok() before use.
  FakeGateway();
  ~FakeGateway();
  FakeGateway(const FakeGateway&) = delete;
  FakeGateway& operator=(const FakeGateway&) = delete;

  bool Ok() const { return port_ > 0; }
  int Port() const { return port_; }
  // "http://127.0.0.1:<port>" and "ws://127.0.0.1:<port>/ws".
  std::string BaseUrl() const;
  std::string WsUrl() const;
  // The dial URL of a role: WsUrl + "?session_id=...&role=...[&mode=...]".
  std::string RoleUrl(std::string_view sessionId, std::string_view role, std::string_view mode = "") const;

  // Any request to the fake (the gateway API or /_control/...). `body` null: no body.
  HttpAnswer Request(std::string_view method, std::string_view path, const base::Json& body = nullptr,
                     const std::vector<std::string>& headers = {}) const;

  // A new session without the sign-in exchange: the Tokens record (session_id, ws_url,
  // client_jwt, runner_jwt, expires_at, warnings).
  base::Json CreateSession(std::string_view mode = "tty") const;
  // Merges keys into the fake's configuration (see tests/e2e/README.md); true on success.
  bool Configure(const base::Json& config) const;
  // Scripts the answer of a path: {"method", "path", "status", "body" | "json", "headers",
  // "delay_ms", "hang", "times"}.
  bool Script(const base::Json& script) const;
  void ClearScripts() const;

  // Sends an envelope built by the fake (its own seq and timestamp) to a connected role.
  std::optional<base::Json> Push(std::string_view sessionId, std::string_view role, std::string_view type,
                                 const base::Json& payload) const;
  // Sends text as it is (a broken envelope, say).
  bool PushRaw(std::string_view sessionId, std::string_view role, std::string_view text) const;

  // Records of received messages: {"session_id", "role", "raw", "envelope" (parsed or null)}.
  std::vector<base::Json> Received(std::string_view type = "", std::string_view sessionId = "",
                                   std::string_view role = "") const;
  // Waits until `count` messages of `type` have arrived; fails with what did arrive.
  base::Result<std::vector<base::Json>> WaitFor(std::string_view type, size_t count, Ms timeout,
                                                std::string_view sessionId = "", std::string_view role = "") const;
  bool WaitConnected(std::string_view sessionId, std::string_view role, Ms timeout, bool connected = true) const;
  // HTTP requests the gateway API received: {"method", "path", "query", "headers", "body"}.
  std::vector<base::Json> Requests() const;
  // Ends a role's connection: with a close frame (code, reason) or by cutting the TCP stream.
  bool Drop(std::string_view sessionId, std::string_view role, bool closeFrame = true, int code = 1000,
            std::string_view reason = "") const;
  // Sessions, connections, connect/disconnect events.
  base::Json State() const;

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace zu::testsupport
