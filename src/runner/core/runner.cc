#include "runner/core/runner.h"

#include <exception>
#include <optional>
#include <utility>

#include "base/fs.h"
#include "protocol/envelope.h"
#include "protocol/types.h"
#include "runner/core/runner_core.h"
#include "runner/core/url.h"
#include "ws/conn.h"

namespace zu::runner {
namespace {

constexpr std::chrono::milliseconds kDialTimeout{8000};
constexpr std::chrono::milliseconds kFirstReconnectDelay{300};
// The delay doubles while below this, so the waits run 0.3, 0.6, 1.2, 2.4, 4.8 and then
// 9.6 seconds for every further attempt.
constexpr std::chrono::milliseconds kReconnectDoublingLimit{5000};
constexpr uint16_t kCloseNormal = 1000;
constexpr std::string_view kShutdownReason = "runner shutting down";

// The session identifier comes from the gateway and names a directory under the user's
// home: it must stay one plain component, so separators and dot names cannot lead the
// backups elsewhere.
std::string backupComponent(std::string_view sessionID) {
  std::string out(sessionID);
  for (char& c : out) {
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  }
  if (out == "." || out == "..") out.assign(out.size(), '_');
  return out;
}

std::string defaultBackupDir(std::string_view sessionID) {
  const std::string home = base::HomeDir();
  if (home.empty()) return "";
  return base::JoinPath(base::JoinPath(base::JoinPath(home, ".zu"), "backups"), backupComponent(sessionID));
}

protocol::ToolResultPayload unknownStateResult(const std::string& callID) {
  protocol::ToolResultPayload result;
  result.call_id = callID;
  result.ok = false;
  result.error = protocol::ToolError{
      .code = std::string(protocol::code::kUnknownState),
      .message = "no record of call_id " + callID + " on runner",
  };
  return result;
}

// A dispatcher given by a test may throw; the call must still end with a result, or its
// ledger entry would stay "running" and every repeat delivery would go unanswered.
protocol::ToolResultPayload runDispatcher(const ToolDispatcher& dispatch, const PathGuard& guard,
                                          const std::string& backupDir, const base::Context& ctx,
                                          const ChunkCallback& onChunk, const protocol::ToolExecutePayload& call) {
  if (!dispatch) return DispatchTool(guard, backupDir, ctx, onChunk, call);
  try {
    return dispatch(guard, backupDir, ctx, onChunk, call);
  } catch (const std::exception& e) {
    protocol::ToolResultPayload result;
    result.call_id = call.call_id;
    result.tool = call.tool;
    result.error = protocol::ToolError{.code = std::string(protocol::code::kExecutionError),
                                       .message = std::string("internal error: ") + e.what()};
    return result;
  }
}

}  // namespace

LocalRunner::Core::Core(Options options, PathGuard pathGuard, std::string effectiveBackupDir)
    : opts(std::move(options)), guard(std::move(pathGuard)), backupDir(std::move(effectiveBackupDir)) {}

void LocalRunner::Core::log(std::string_view level, std::string message) const {
  if (opts.LogFn) opts.LogFn(std::string(level), message);
}

void LocalRunner::Core::wakeReconnect() {
  // Taking the lock orders this wake-up after the waiter's check of its condition.
  { std::lock_guard lock(wakeMu); }
  wakeCv.notify_all();
}

base::Status LocalRunner::Core::connectOnce() {
  auto url = BuildGatewayWSURL(opts.GatewayURL, opts.SessionID, protocol::role::kRunner, {});
  if (!url) return base::Fail(url.error());
  auto dialed = ws::Conn::Dial(*url, AuthHeaders(opts.Token), kDialTimeout);
  if (!dialed) return base::Fail(dialed.error());
  std::shared_ptr<ws::Conn> fresh = *dialed;

  // Handlers hold the core weakly: a connection must not keep a finished runner alive.
  std::weak_ptr<Core> weak = weak_from_this();
  fresh->OnMessage([weak](const std::string& text) {
    if (auto self = weak.lock()) self->handleRawMessage(text);
  });
  fresh->OnClose([weak] {
    if (auto self = weak.lock()) self->wakeReconnect();
  });

  {
    std::unique_lock lock(mu);
    if (stopped.load()) {
      lock.unlock();
      (void)fresh->Close(kCloseNormal, kShutdownReason);
      return base::Fail("runner stopped");
    }
    conn = fresh;
  }
  // Reading starts only once the connection is in place: a call that arrives at once and
  // ends quickly must find it there to send its result on.
  fresh->StartReadLoop();
  log("info", "LocalRunner connected (workspace=" + guard.WorkspaceRoot() + ")");
  return {};
}

void LocalRunner::Core::reconnectLoop() {
  auto delay = kFirstReconnectDelay;
  while (true) {
    if (stopped.load()) return;
    std::shared_ptr<ws::Conn> current;
    {
      std::lock_guard lock(mu);
      current = conn;
    }
    if (current) {
      // A connection that failed to come back is still here, already done: no wait then.
      std::unique_lock lock(wakeMu);
      wakeCv.wait(lock, [&] { return stopCh.Fired() || current->Done().Fired(); });
      if (stopCh.Fired()) return;
    }
    current.reset();
    if (stopped.load()) return;

    const bool stoppedWaiting =
        opts.WaitBeforeReconnect ? opts.WaitBeforeReconnect(delay, stopCh) : stopCh.WaitFor(delay);
    if (stoppedWaiting) return;

    if (connectOnce()) {
      delay = kFirstReconnectDelay;
    } else if (delay < kReconnectDoublingLimit) {
      delay *= 2;
    }
  }
}

void LocalRunner::Core::handleRawMessage(const std::string& text) {
  // Runs on the connection's read thread: nothing may escape into it. A message that
  // cannot even be looked at (no memory) is dropped like one that does not parse.
  try {
    auto env = protocol::ParseEnvelope(text);
    if (!env) return;
    if (env->type == protocol::msg::kToolExecute) {
      auto call = protocol::DecodePayload<protocol::ToolExecutePayload>(env->payload);
      if (!call) return;
      // A call that slips in while the runner stops is not started: nothing could report it.
      if (stopped.load()) return;
      (void)tasks.Spawn([self = shared_from_this(), call = std::move(*call)] { self->handleExecute(call); });
    } else if (env->type == protocol::msg::kToolStatusQuery) {
      auto query = protocol::DecodePayload<protocol::ToolStatusQueryPayload>(env->payload);
      if (!query) return;
      handleStatusQuery(query->call_id);
    } else if (env->type == protocol::msg::kToolCancel) {
      auto cancel = protocol::DecodePayload<protocol::ToolCancelPayload>(env->payload);
      if (!cancel) return;
      handleCancel(cancel->call_id);
    }
  } catch (...) {
  }
}

void LocalRunner::Core::handleCancel(const std::string& callID) {
  std::vector<base::Context> toCancel;
  {
    std::lock_guard lock(mu);
    if (auto it = cancels.find(callID); it != cancels.end()) {
      for (const callCancel& c : it->second) toCancel.push_back(c.ctx);
    }
  }
  for (const base::Context& ctx : toCancel) ctx.Cancel();
}

void LocalRunner::Core::handleExecute(const protocol::ToolExecutePayload& call) {
  if (!call.idempotent) {
    std::optional<protocol::ToolResultPayload> stored;
    {
      std::lock_guard lock(mu);
      if (auto it = ledger.find(call.call_id); it != ledger.end()) {
        // Running: the first delivery sends the result when it ends.
        if (it->second.status != kLedgerDone) return;
        stored = it->second.result;
      } else {
        pruneLedger(ledger);
        ledger[call.call_id] = ledgerEntry{kLedgerRunning, {}};
      }
    }
    if (stored) {
      // Answered as the first run ended, its duration included; the tool is not run again.
      sendEnvelope(protocol::msg::kToolResult, *stored);
      return;
    }
  }

  const base::Context ctx = base::Context::Background().WithCancel();
  uint64_t token;
  {
    std::lock_guard lock(mu);
    token = nextCancelToken++;
    cancels[call.call_id].push_back(callCancel{token, ctx});
    // Stop may have swept the cancels just before this call registered.
    if (stopped.load()) ctx.Cancel();
  }
  struct CancelOnExit {
    Core* core;
    const std::string& callID;
    uint64_t token;
    const base::Context& ctx;
    ~CancelOnExit() {
      ctx.Cancel();
      std::lock_guard lock(core->mu);
      auto it = core->cancels.find(callID);
      if (it == core->cancels.end()) return;
      std::erase_if(it->second, [this](const callCancel& c) { return c.token == token; });
      if (it->second.empty()) core->cancels.erase(it);
    }
  } cancelOnExit{this, call.call_id, token, ctx};

  const std::string callID = call.call_id;
  ChunkCallback onChunk = [this, callID](const std::string& stream, const std::string& chunk) {
    protocol::ToolOutputChunkPayload piece;
    piece.call_id = callID;
    piece.stream = stream;
    piece.chunk = chunk;
    sendEnvelope(protocol::msg::kToolOutputChunk, piece);
  };

  protocol::ToolResultPayload result = runDispatcher(opts.Dispatch, guard, backupDir, ctx, onChunk, call);
  {
    std::lock_guard lock(mu);
    ledger[call.call_id] = ledgerEntry{kLedgerDone, result};
  }
  sendEnvelope(protocol::msg::kToolResult, result);
}

void LocalRunner::Core::handleStatusQuery(const std::string& callID) {
  std::optional<ledgerEntry> entry;
  {
    std::lock_guard lock(mu);
    if (auto it = ledger.find(callID); it != ledger.end()) entry = it->second;
  }
  if (!entry) {
    sendEnvelope(protocol::msg::kToolResult, unknownStateResult(callID));
  } else if (entry->status == kLedgerDone) {
    sendEnvelope(protocol::msg::kToolResult, entry->result);
  }
  // Running: the result follows when the call ends.
}

template <class Payload>
void LocalRunner::Core::sendEnvelope(std::string_view type, const Payload& payload) {
  // The number is spent even when the envelope is then dropped.
  const int64_t number = ++seq;
  try {
    auto env = protocol::NewEnvelope(opts.SessionID, number, std::string(type), payload);
    if (!env) return;
    std::shared_ptr<ws::Conn> current;
    {
      std::lock_guard lock(mu);
      current = conn;
    }
    // Without an open connection the envelope is dropped: results stay in the ledger
    // for a later status query or repeat delivery.
    if (!current || !current->IsOpen()) return;
    (void)current->SendText(protocol::EncodeEnvelope(*env));
  } catch (...) {
    // Out of memory while encoding: dropped like an envelope that cannot be built.
  }
}

void LocalRunner::Core::stop() {
  if (stopped.exchange(true)) return;
  stopCh.Fire();
  wakeReconnect();
  std::shared_ptr<ws::Conn> last;
  {
    std::lock_guard lock(mu);
    for (const auto& [id, runs] : cancels) {
      for (const callCancel& c : runs) c.ctx.Cancel();
    }
    last = std::move(conn);
    conn = nullptr;
  }
  if (last) (void)last->Close(kCloseNormal, kShutdownReason);
}

LocalRunner::LocalRunner(std::shared_ptr<Core> core) : core_(std::move(core)) {}

LocalRunner::~LocalRunner() {
  core_->stop();
  // Cancelled calls normally end within moments (a shell command is killed). One that
  // does not, or a dial still in progress, is not waited for beyond the grace period: it
  // holds its own reference to the core, records its result there and ends by itself.
  (void)core_->tasks.Close(core_->opts.ShutdownGrace);
}

base::Status LocalRunner::Start() {
  if (auto st = core_->connectOnce(); !st) return st;
  if (core_->opts.AutoReconnect) {
    if (!core_->tasks.Spawn([self = core_] { self->reconnectLoop(); })) {
      return base::Fail("runner: cannot start the reconnect thread");
    }
  }
  return {};
}

void LocalRunner::Stop() { core_->stop(); }

const std::string& LocalRunner::WorkspaceRoot() const { return core_->guard.WorkspaceRoot(); }

const std::string& LocalRunner::BackupDir() const { return core_->backupDir; }

base::Result<std::unique_ptr<LocalRunner>> New(Options opts) {
  auto guard = NewPathGuard(opts.WorkspaceRoot);
  if (!guard) return base::Fail(guard.error());
  std::string backupDir = opts.BackupDir.empty() ? defaultBackupDir(opts.SessionID) : opts.BackupDir;
  auto core = std::make_shared<LocalRunner::Core>(std::move(opts), std::move(*guard), std::move(backupDir));
  return std::unique_ptr<LocalRunner>(new LocalRunner(std::move(core)));
}

}  // namespace zu::runner
