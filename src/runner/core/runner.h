#pragma once
// The local tool runner: the session's second peer of the gateway (role "runner"). It
// runs the remote agent's tool calls inside one workspace and answers each with a result.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "gateway/endpoint.h"
#include "runner/core/dispatch.h"

namespace zu::runner {

// Waits `delay` unless `stop` fires first; true when it was `stop` that ended the wait.
using StopWaitFn = std::function<bool(std::chrono::milliseconds delay, const base::Signal& stop)>;

struct Options {
  gateway::SessionEndpoint endpoint;  // the session, with the runner's token
  std::string workspaceRoot;          // where the tools work
  std::string backupDir;              // "" selects ~/.zu/backups/<session>
  bool autoReconnect = false;         // keep reconnecting after the connection drops
  base::LogFn logFn;                  // may be empty: nothing is logged

  // Stand-ins for tests; the defaults are the real ones.
  ToolDispatcher dispatch;         // empty: DispatchTool
  StopWaitFn waitBeforeReconnect;  // empty: waits on the steady clock
  // How long destroying the runner waits for cancelled calls (and a dial in progress) to
  // end; whatever still runs then finishes on its own, with nothing left to send to.
  std::chrono::milliseconds shutdownGrace{3000};
};

class LocalRunner {
 public:
  // Stops the runner and waits up to Options::ShutdownGrace for its threads.
  ~LocalRunner();
  LocalRunner(const LocalRunner&) = delete;
  LocalRunner& operator=(const LocalRunner&) = delete;

  // Connects once and, with AutoReconnect, starts the reconnect thread. Returns the
  // connection error ("runner stopped" after Stop); no reconnecting follows a failure.
  base::Status Start();
  // Cancels the running calls and closes the connection with "runner shutting down".
  // Returns at once; safe to call more than once and from any thread.
  void Stop();

  // The workspace root the path guard resolved.
  const std::string& WorkspaceRoot() const;
  // The effective backup directory ("" means backups are off).
  const std::string& BackupDir() const;

  class Core;

 private:
  friend base::Result<std::unique_ptr<LocalRunner>> New(Options opts);
  friend class LocalRunnerTestPeer;
  explicit LocalRunner(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

// A new, unconnected runner, or the path guard's error for WorkspaceRoot.
base::Result<std::unique_ptr<LocalRunner>> New(Options opts);

}  // namespace zu::runner
