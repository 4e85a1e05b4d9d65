#pragma once
// Stand-ins for the adapter's surroundings: a gateway connection the test drives by hand, a
// runner that only records, an output sink that keeps every write, and a harness that wires
// them to an adapter.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "client/acp/acp_adapter.h"
#include "protocol/envelope.h"

namespace zu::client {

// Reaches the adapter's internals: input lines and gateway messages without threads.
struct AcpAdapterProbe {
  static void Line(AcpAdapter& a, std::string_view line) { a.HandleStdioLine(line); }
  static std::vector<std::string> SessionIds(AcpAdapter& a) {
    std::lock_guard lock(a.mu_);
    std::vector<std::string> ids;
    for (const auto& [id, s] : a.sessions_) ids.push_back(id);
    return ids;
  }
  // Runs the session's runner reports as the runner's call thread would.
  static void CallStarted(AcpAdapter& a, const std::string& sessionId, const protocol::ToolExecutePayload& call) {
    a.OnCallStarted(Session(a, sessionId), call);
  }
  static void CallEnded(AcpAdapter& a, const std::string& sessionId, const protocol::ToolResultPayload& result) {
    a.OnCallEnded(Session(a, sessionId), result);
  }

 private:
  static std::shared_ptr<AcpSession> Session(AcpAdapter& a, const std::string& sessionId) {
    std::lock_guard lock(a.mu_);
    return a.sessions_.at(sessionId);
  }
};

namespace acptest {

class FakeConn final : public AcpGatewayConn {
 public:
  void OnMessage(std::function<void(const std::string&)> handler) override;
  void OnClose(std::function<void()> handler) override;
  void StartReadLoop() override { started_ = true; }
  base::Status SendText(std::string_view text) override;
  base::Status Close(uint16_t code, std::string_view reason) override;
  bool IsOpen() const override { return open_.load(); }

  // As the read loop would: every message handler, in order, on the calling thread.
  void Deliver(const std::string& text);
  // Runs `hook` with each envelope sent, on the sending thread, after it is recorded: a
  // gateway that answers at once.
  void OnSent(std::function<void(const protocol::Envelope&)> hook);
  // Builds and delivers an envelope of `type` carrying `payload`.
  void Push(std::string_view type, const base::Json& payload, int64_t seq);
  // The connection is lost: the teardown runs once, after IsOpen turned false.
  void Drop();
  // The two halves of the teardown, for a close whose handlers run late.
  void MarkClosed() { open_ = false; }
  void RunCloseHandlers() { Teardown(); }

  bool Started() const { return started_.load(); }
  std::vector<protocol::Envelope> Sent() const;
  int CloseCalls() const;
  uint16_t CloseCode() const;
  std::string CloseReason() const;

 private:
  void Teardown();
  mutable std::mutex mu_;
  std::vector<std::function<void(const std::string&)>> onMessage_;
  std::vector<std::function<void()>> onClose_;
  std::vector<std::string> sent_;
  std::function<void(const protocol::Envelope&)> onSent_;
  std::atomic<bool> open_{true};
  std::atomic<bool> closeHandlersRan_{false};
  std::atomic<bool> started_{false};
  int closeCalls_ = 0;
  uint16_t closeCode_ = 0;
  std::string closeReason_;
};

// Hands out sessions "sess-1", "sess-2"... on "ws://127.0.0.1:9/gw" with token "tok" (or
// what a test sets), and records what the adapter asks of it.
class FakeSessions final : public AcpSessionSource {
 public:
  base::Status Authenticate() override;
  base::Result<AcpSessionGrant> Create(const std::string& workspace) override;
  base::Result<AcpSessionGrant> Find(const std::string& sessionId) override;
  base::Result<std::vector<AcpSessionInfo>> List() override;
  void Progress(const std::string& sessionId, int64_t lastSeq) override;
  void Title(const std::string& sessionId, const std::string& title) override;
  void Record(const std::string& sessionId, const base::Json& entry) override;
  base::Result<std::vector<base::Json>> History(const std::string& sessionId) override;
  void Forget(const std::string& sessionId) override;
  void Discard(const AcpSessionGrant& grant) override;
  base::Status Close(const std::string& sessionId) override;

  // Set by tests (before the adapter runs, or under no race).
  std::string wsUrl = "ws://127.0.0.1:9/gw";
  std::string token = "tok";
  std::string runnerToken;
  std::vector<std::string> ids = {"sess-1", "sess-2", "sess-3"};  // handed out in order; then "sess-N"
  bool signedIn = true;
  std::optional<base::Error> createError;         // besides the sign-in check
  std::map<std::string, AcpSessionGrant> stored;  // what Find finds
  std::vector<AcpSessionInfo> listed;             // what List answers
  std::optional<base::Error> closeError;          // what Close answers for a stored session

  std::vector<std::string> Created() const;  // the workspaces, in order
  std::vector<std::string> Discarded() const;
  std::vector<std::string> Closed() const;
  std::vector<std::string> Forgotten() const;
  std::map<std::string, int64_t> Progressed() const;
  std::map<std::string, std::string> Titles() const;
  // Each session's history as recorded (Record), which History gives back.
  std::vector<base::Json> Recorded(const std::string& sessionId) const;
  void SetHistory(const std::string& sessionId, std::vector<base::Json> entries);

 private:
  mutable std::mutex mu_;
  std::vector<std::string> created_;
  std::vector<std::string> createdIds_;
  std::vector<std::string> discarded_;
  std::vector<std::string> closed_;
  std::vector<std::string> forgotten_;
  std::map<std::string, int64_t> progressed_;
  std::map<std::string, std::string> titles_;
  std::map<std::string, std::vector<base::Json>> history_;
};

class FakeRunner final : public AcpRunner {
 public:
  void CancelRunning() override { ++cancels; }
  void Stop() override { ++stops; }
  std::atomic<int> cancels{0};
  std::atomic<int> stops{0};
};

// Keeps each Write call whole, so a test can tell that every line went out in one write.
class CaptureWriter final : public ByteWriter {
 public:
  base::Status Write(std::string_view data) override;
  std::vector<std::string> Writes() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> writes_;
};

struct DialCall {
  std::string url;
  AcpHeaders headers;
  std::chrono::milliseconds timeout{0};
};

// Checks that a captured write is one JSON-RPC 2.0 message on one line, compact, with keys
// ascending and <, > and & escaped (when `exactEncoding`, by comparing it with its own
// re-encoding, which cannot hold for ids such as 1.50 that must stay as written).
::testing::AssertionResult IsJsonRpcLine(const std::string& write, bool exactEncoding = true);

class Harness {
 public:
  // Without `opts.sessions`, a FakeSessions of the harness's own (Sessions()).
  explicit Harness(AcpOptions opts = {});
  ~Harness();

  AcpAdapter& Adapter() { return *adapter_; }
  FakeSessions& Sessions() { return *sessions_; }
  void Line(std::string_view line) { AcpAdapterProbe::Line(*adapter_, line); }

  // Every write so far, each checked to be a JSON-RPC line, parsed.
  std::vector<base::Json> Output(bool exactEncoding = true) const;
  std::vector<std::string> RawOutput() const;
  // Output and RawOutput leave out what was written so far (a session/new answer, say).
  void SkipOutput() { skip_ = out_->Writes().size(); }
  // Output written after the first `from` lines.
  std::vector<base::Json> OutputSince(size_t from) const;

  std::shared_ptr<FakeConn> Conn(size_t i) const;
  std::shared_ptr<FakeConn> LastConn() const;
  size_t Dials() const;
  DialCall Dial(size_t i) const;
  std::vector<AcpRunnerSpec> RunnerSpecs() const;
  std::shared_ptr<FakeRunner> Runner(size_t i) const;

  std::optional<base::Error> dialError;
  bool dialClosed = false;  // hand out connections that are already closed (handlers not yet run)
  std::optional<base::Error> runnerError;
  // Runs on each new connection before the adapter uses it (to set its OnSent hook).
  std::function<void(const std::shared_ptr<FakeConn>&)> onDial;

 private:
  std::vector<base::Json> OutputSinceImpl(size_t from, bool exactEncoding) const;
  std::shared_ptr<CaptureWriter> out_;
  std::shared_ptr<FakeSessions> sessions_;
  size_t skip_ = 0;
  mutable std::mutex mu_;
  std::vector<std::shared_ptr<FakeConn>> conns_;
  std::vector<DialCall> dials_;
  std::vector<AcpRunnerSpec> runnerSpecs_;
  std::vector<std::shared_ptr<FakeRunner>> runners_;
  std::shared_ptr<AcpAdapter> adapter_;  // last: destroyed before the fakes it uses
};

// The payload of an envelope, parsed.
base::Json PayloadOf(const protocol::Envelope& env);

}  // namespace acptest
}  // namespace zu::client
