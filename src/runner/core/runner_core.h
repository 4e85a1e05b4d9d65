#pragma once
// The runner's state and its internal operations. LocalRunner is the owner's handle; the
// core is shared with the runner's own threads, so a call that outlives the handle still
// has somewhere to record its result.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "protocol/payloads.h"
#include "runner/core/ledger.h"
#include "runner/core/runner.h"
#include "runner/core/task_group.h"
#include "runner/security/path_guard.h"

namespace zu::ws {
class Conn;
}

namespace zu::runner {

// The cancellation of one running call. `token` tells apart two runs of the same call_id
// (an idempotent call delivered twice), so each run removes only its own.
struct CallCancel {
  uint64_t token = 0;
  base::Context ctx;
};

class LocalRunner::Core : public std::enable_shared_from_this<Core> {
 public:
  Core(Options options, PathGuard pathGuard, std::string effectiveBackupDir, Sandbox commandSandbox);

  base::Status ConnectOnce();
  void ReconnectLoop();
  // The connection's message handler; runs on the connection's read thread.
  void HandleRawMessage(const std::string& text);
  void HandleExecute(const protocol::ToolExecutePayload& call);
  // Answers a repeated delivery of a non-idempotent call from the ledger (nothing while it
  // runs, its result once done) and returns true; false for a call to run now, which with
  // `claim` is recorded as running first.
  bool AnswerRepeat(const protocol::ToolExecutePayload& call, bool claim);
  void HandleStatusQuery(const std::string& callId);
  void HandleCancel(const std::string& callId);
  template <class Payload>
  void SendEnvelope(std::string_view type, const Payload& payload);
  void Stop();
  void Log(std::string_view level, std::string_view message) const;

  const Options opts;
  const PathGuard guard;
  const std::string backupDir;
  const Sandbox sandbox;

  // Guards conn, ledger and cancels only: never held across a send, a tool run or a close.
  std::mutex mu;
  std::shared_ptr<ws::Conn> conn;
  std::atomic<int64_t> seq{0};
  std::atomic<bool> stopped{false};
  std::atomic<int> runningCalls{0};  // calls started and not yet finished
  base::Signal stopCh;
  Ledger ledger;
  std::unordered_map<std::string, std::vector<CallCancel>> cancels;
  uint64_t nextCancelToken = 0;  // guarded by mu
  uint64_t finishedCalls = 0;    // guarded by mu: numbers the ledger's finished entries

  // Wakes the reconnect thread when the connection ends or Stop is called; a lock of its
  // own, so a connection's close handler never waits for `mu`.
  std::mutex wakeMu;
  std::condition_variable wakeCv;

  // One thread per call and the reconnect thread.
  TaskGroup tasks;

 private:
  void WakeReconnect();
};

}  // namespace zu::runner
