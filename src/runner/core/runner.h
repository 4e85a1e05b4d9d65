#pragma once
// The local tool runner: the session's second peer of the gateway (role "runner"). It
// runs the remote agent's tool calls inside one workspace and answers each with a result.

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/log.h"
#include "gateway/endpoint.h"
#include "protocol/payloads.h"
#include "runner/core/dispatch.h"
#include "runner/tools/sandbox.h"

namespace zu::runner {

// Waits `delay` unless `stop` fires first; true when it was `stop` that ended the wait.
using StopWaitFn = std::function<bool(std::chrono::milliseconds delay, const base::Signal& stop)>;

// Learns of each call this runner runs, so a front-end can show it: `started` just before the
// tool runs, `ended` with its result just before the result is sent. Both run on the call's
// own thread; a repeat delivery answered from the ledger is not a run and is not reported.
struct CallObserver {
  std::function<void(const protocol::ToolExecutePayload& call)> started;
  std::function<void(const protocol::ToolResultPayload& result)> ended;
};

struct Options {
  gateway::SessionEndpoint endpoint;  // the session, with the runner's token
  std::string workspaceRoot;          // where the tools work
  std::string backupDir;              // "" selects BackupsRoot()/<session>
  bool autoReconnect = false;         // keep reconnecting after the connection drops
  base::LogFn logFn;                  // may be empty: nothing is logged
  CallObserver observer;              // either function may be empty
  SandboxSettings sandbox;            // probed once, when the runner is made
  // Receives the sandbox warning line, once per runner; empty: standard error.
  std::function<void(const std::string& line)> warn;

  // Stand-ins for tests, and the IDE adapter's wrapper around DispatchTool; the defaults are the real ones.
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
  // Cancels every call running now, as a "tool_cancel" for each would (a shell command's
  // process tree is killed); the calls still answer, and the runner goes on serving.
  void CancelRunning();

  // The workspace root the path guard resolved.
  const std::string& WorkspaceRoot() const;
  // The effective backup directory ("" means backups are off).
  const std::string& BackupDir() const;
  // Where the Bash tool's commands run, as probed when the runner was made.
  const Sandbox& CommandSandbox() const;

  class Core;

 private:
  friend base::Result<std::unique_ptr<LocalRunner>> New(Options opts);
  friend class LocalRunnerTestPeer;
  explicit LocalRunner(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

// Where the backups of every session are kept: "backups" in zu's state folder (ZU_HOME,
// DREL_HOME, else ~/.zu); "" when there is none.
std::string BackupsRoot();

// zu's own places wherever the environment put them, for the path guard to refuse and the
// sandbox to hide: the state folder, the configuration files, the backups (`backupDir`
// when one is given).
std::vector<std::string> OwnPlaces(const std::string& backupDir);

// A new, unconnected runner, or the path guard's error for WorkspaceRoot.
base::Result<std::unique_ptr<LocalRunner>> New(Options opts);

}  // namespace zu::runner
