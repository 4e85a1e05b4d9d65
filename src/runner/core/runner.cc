#include "runner/core/runner.h"

#include <cstdio>
#include <exception>
#include <optional>
#include <utility>

#include "base/fs.h"
#include "base/heap_trim.h"
#include "base/scope_guard.h"
#include "config/client_config.h"
#include "gateway/dial.h"
#include "login/store.h"
#include "protocol/envelope.h"
#include "protocol/types.h"
#include "runner/core/runner_core.h"
#include "runner/core/wire_text.h"
#include "runner/tools/backup.h"
#include "ws/conn.h"

namespace zu::runner {
namespace {

constexpr std::chrono::milliseconds kFirstReconnectDelay{300};
// The delay doubles while below this, so the waits run 0.3, 0.6, 1.2, 2.4, 4.8 and then
// 9.6 seconds for every further attempt.
constexpr std::chrono::milliseconds kReconnectDoublingLimit{5000};
constexpr uint16_t kCloseNormal = 1000;
constexpr std::string_view kShutdownReason = "runner shutting down";

// The session identifier comes from the gateway and names a directory under the user's
// home: it must stay one plain component, so separators and dot names cannot lead the
// backups elsewhere.
std::string BackupComponent(std::string_view sessionId) {
  std::string out(sessionId);
  for (char& c : out) {
    if (c == '/' || c == '\\' || c == '\0') c = '_';
  }
  if (out == "." || out == "..") out.assign(out.size(), '_');
  return out;
}

std::string DefaultBackupDir(std::string_view sessionId) {
  const std::string root = BackupsRoot();
  if (root.empty()) return "";
  return base::JoinPath(root, BackupComponent(sessionId));
}

// Calls that may run at once. Each holds a thread, a Bash call a process tree too; an agent
// runs a handful side by side, while a runaway peer could ask for thousands.
constexpr int kMaxRunningCalls = 64;

protocol::ToolResultPayload BusyResult(const protocol::ToolExecutePayload& call) {
  protocol::ToolResultPayload result;
  result.callId = call.callId;
  result.tool = call.tool;
  result.ok = false;
  result.error = protocol::ToolError{
      .code = std::string(protocol::code::kExecutionError),
      .message = "runner busy: " + std::to_string(kMaxRunningCalls) +
                 " calls are running; send this one again when one of them has finished",
  };
  return result;
}

protocol::ToolResultPayload UnknownStateResult(const std::string& callId) {
  protocol::ToolResultPayload result;
  result.callId = callId;
  result.ok = false;
  result.error = protocol::ToolError{
      .code = std::string(protocol::code::kUnknownState),
      .message = "no record of call_id " + callId + " on runner",
  };
  return result;
}

// A dispatcher given by a test may throw; the call must still end with a result, or its
// ledger entry would stay "running" and every repeat delivery would go unanswered.
protocol::ToolResultPayload RunDispatcher(const ToolDispatcher& dispatch, const ToolCall& call) {
  if (!dispatch) return DispatchTool(call);
  try {
    return dispatch(call);
  } catch (const std::exception& e) {
    protocol::ToolResultPayload result;
    result.callId = call.payload.callId;
    result.tool = call.payload.tool;
    result.error = protocol::ToolError{.code = std::string(protocol::code::kExecutionError),
                                       .message = std::string("internal error: ") + e.what()};
    return result;
  }
}

// An observer must not end a call's thread early: the result still has to be recorded and sent.
template <class Fn, class Arg>
void Notify(const Fn& fn, const Arg& arg) noexcept {
  if (!fn) return;
  try {
    fn(arg);
  } catch (...) {
  }
}

}  // namespace

LocalRunner::Core::Core(Options options, PathGuard pathGuard, std::string effectiveBackupDir, Sandbox commandSandbox)
    : opts(std::move(options)),
      guard(std::move(pathGuard)),
      backupDir(std::move(effectiveBackupDir)),
      sandbox(std::move(commandSandbox)) {}

void LocalRunner::Core::Log(std::string_view level, std::string_view message) const {
  base::Log(opts.logFn, level, message);
}

void LocalRunner::Core::WakeReconnect() {
  // Taking the lock orders this wake-up after the waiter's check of its condition.
  { std::lock_guard lock(wakeMu); }
  wakeCv.notify_all();
}

base::Status LocalRunner::Core::ConnectOnce() {
  auto dialed = gateway::DialRunner(opts.endpoint);
  if (!dialed) return base::Fail(dialed.error());
  std::shared_ptr<ws::Conn> fresh = *dialed;

  // Handlers hold the core weakly: a connection must not keep a finished runner alive.
  std::weak_ptr<Core> weak = weak_from_this();
  fresh->OnMessage([weak](const std::string& text) {
    if (auto self = weak.lock()) self->HandleRawMessage(text);
  });
  fresh->OnClose([weak] {
    if (auto self = weak.lock()) self->WakeReconnect();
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
  Log("info", "LocalRunner connected (workspace=" + guard.WorkspaceRoot() + ")");
  return {};
}

void LocalRunner::Core::ReconnectLoop() {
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
      wakeCv.wait(lock, [&] { return stopCh.Fired() || current->Closed().Fired(); });
      if (stopCh.Fired()) return;
    }
    current.reset();
    if (stopped.load()) return;

    const bool stoppedWaiting =
        opts.waitBeforeReconnect ? opts.waitBeforeReconnect(delay, stopCh) : stopCh.WaitFor(delay);
    if (stoppedWaiting) return;

    if (ConnectOnce()) {
      delay = kFirstReconnectDelay;
    } else if (delay < kReconnectDoublingLimit) {
      delay *= 2;
    }
  }
}

void LocalRunner::Core::HandleRawMessage(const std::string& text) {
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
      if (runningCalls.fetch_add(1) >= kMaxRunningCalls) {
        runningCalls.fetch_sub(1);
        // A repeat of a known call is still answered as always; only new work is turned away.
        if (!AnswerRepeat(*call, false)) SendEnvelope(protocol::msg::kToolResult, BusyResult(*call));
        return;
      }
      if (!tasks.Spawn([self = shared_from_this(), call = std::move(*call)] {
            self->HandleExecute(call);
            self->runningCalls.fetch_sub(1);
          })) {
        runningCalls.fetch_sub(1);
      }
    } else if (env->type == protocol::msg::kToolStatusQuery) {
      auto query = protocol::DecodePayload<protocol::ToolStatusQueryPayload>(env->payload);
      if (!query) return;
      HandleStatusQuery(query->callId);
    } else if (env->type == protocol::msg::kToolCancel) {
      auto cancel = protocol::DecodePayload<protocol::ToolCancelPayload>(env->payload);
      if (!cancel) return;
      HandleCancel(cancel->callId);
    }
  } catch (...) {
  }
}

void LocalRunner::Core::HandleCancel(const std::string& callId) {
  std::vector<base::Context> toCancel;
  {
    std::lock_guard lock(mu);
    if (auto it = cancels.find(callId); it != cancels.end()) {
      for (const CallCancel& c : it->second) toCancel.push_back(c.ctx);
    }
  }
  for (const base::Context& ctx : toCancel) ctx.Cancel();
}

bool LocalRunner::Core::AnswerRepeat(const protocol::ToolExecutePayload& call, bool claim) {
  if (call.idempotent) return false;
  std::optional<protocol::ToolResultPayload> stored;
  {
    std::lock_guard lock(mu);
    if (auto it = ledger.find(call.callId); it != ledger.end()) {
      // Running: the first delivery sends the result when it ends.
      if (it->second.status != kLedgerDone) return true;
      stored = it->second.result;
    } else {
      if (!claim) return false;
      PruneLedger(ledger);
      ledger[call.callId] = LedgerEntry{kLedgerRunning, {}};
      return false;
    }
  }
  // Answered as the first run ended, its duration included; the tool is not run again.
  SendEnvelope(protocol::msg::kToolResult, *stored);
  return true;
}

void LocalRunner::Core::HandleExecute(const protocol::ToolExecutePayload& call) {
  if (AnswerRepeat(call, true)) return;

  const base::Context ctx = base::Context::Background().WithCancel();
  uint64_t token;
  {
    std::lock_guard lock(mu);
    token = nextCancelToken++;
    cancels[call.callId].push_back(CallCancel{token, ctx});
    // Stop may have swept the cancels just before this call registered.
    if (stopped.load()) ctx.Cancel();
  }
  // On every way out: this run's cancellation fires and is forgotten, and only this run's.
  const base::ScopeGuard cancelOnExit([this, &call, token, &ctx] {
    ctx.Cancel();
    std::lock_guard lock(mu);
    auto it = cancels.find(call.callId);
    if (it == cancels.end()) return;
    std::erase_if(it->second, [token](const CallCancel& c) { return c.token == token; });
    if (it->second.empty()) cancels.erase(it);
  });

  const std::string callId = call.callId;
  ChunkCallback onChunk = [this, callId](const std::string& stream, const std::string& chunk) {
    protocol::ToolOutputChunkPayload piece;
    piece.callId = callId;
    piece.stream = stream;
    piece.chunk = chunk;
    SendEnvelope(protocol::msg::kToolOutputChunk, piece);
  };

  const ToolCall toolCall{.guard = guard,
                          .backupDir = backupDir,
                          .ctx = ctx,
                          .onChunk = std::move(onChunk),
                          .payload = call,
                          .sandbox = &sandbox};
  Notify(opts.observer.started, call);
  protocol::ToolResultPayload result = RunDispatcher(opts.dispatch, toolCall);
  {
    std::lock_guard lock(mu);
    ledger[call.callId] = LedgerEntry{kLedgerDone, result, ++finishedCalls};
    TrimLedgerResults(ledger);
  }
  Notify(opts.observer.ended, result);
  SendEnvelope(protocol::msg::kToolResult, result);
  // A large result went through several copies on this thread (the tool's, the ledger's,
  // the JSON text, the frame); what the allocator kept of them is handed back.
  if (result.output.size() >= kLedgerLargeOutputBytes) {
    result = {};
    base::ReturnFreedMemory();
  }
}

void LocalRunner::Core::HandleStatusQuery(const std::string& callId) {
  std::optional<LedgerEntry> entry;
  {
    std::lock_guard lock(mu);
    if (auto it = ledger.find(callId); it != ledger.end()) entry = it->second;
  }
  if (!entry) {
    SendEnvelope(protocol::msg::kToolResult, UnknownStateResult(callId));
  } else if (entry->status == kLedgerDone) {
    SendEnvelope(protocol::msg::kToolResult, entry->result);
  }
  // Running: the result follows when the call ends.
}

template <class Payload>
void LocalRunner::Core::SendEnvelope(std::string_view type, const Payload& payload) {
  // The number is spent even when the envelope is then dropped.
  const int64_t number = ++seq;
  std::shared_ptr<ws::Conn> current;
  {
    std::lock_guard lock(mu);
    current = conn;
  }
  // Without an open connection the envelope is dropped, before a large result is encoded for
  // nothing: results stay in the ledger for a later status query or repeat delivery.
  if (!current || !current->IsOpen()) return;
  try {
    base::OrderedJson json = protocol::ToJson(payload);
    // Tool output and file text are raw bytes; the peer gets one U+FFFD per invalid byte.
    ReplaceInvalidUtf8(json);
    auto env = protocol::NewEnvelopeFromJson(opts.endpoint.sessionId, number, std::string(type), json,
                                             protocol::EnvelopeClockNow());
    if (!env) return;
    (void)current->SendText(protocol::EncodeEnvelope(*env));
  } catch (...) {
    // Out of memory while encoding: dropped like an envelope that cannot be built.
  }
}

void LocalRunner::Core::Stop() {
  if (stopped.exchange(true)) return;
  stopCh.Fire();
  WakeReconnect();
  std::shared_ptr<ws::Conn> last;
  {
    std::lock_guard lock(mu);
    for (const auto& [id, runs] : cancels) {
      for (const CallCancel& c : runs) c.ctx.Cancel();
    }
    last = std::move(conn);
    conn = nullptr;
  }
  if (last) (void)last->Close(kCloseNormal, kShutdownReason);
}

LocalRunner::LocalRunner(std::shared_ptr<Core> core) : core_(std::move(core)) {}

LocalRunner::~LocalRunner() {
  core_->Stop();
  // Cancelled calls normally end within moments (a shell command is killed). One that
  // does not, or a dial still in progress, is not waited for beyond the grace period: it
  // holds its own reference to the core, records its result there and ends by itself.
  (void)core_->tasks.Close(core_->opts.shutdownGrace);
}

base::Status LocalRunner::Start() {
  if (auto st = core_->ConnectOnce(); !st) return st;
  if (core_->opts.autoReconnect) {
    if (!core_->tasks.Spawn([self = core_] { self->ReconnectLoop(); })) {
      return base::Fail("runner: cannot start the reconnect thread");
    }
  }
  return {};
}

void LocalRunner::Stop() { core_->Stop(); }

void LocalRunner::CancelRunning() {
  std::vector<base::Context> running;
  {
    std::lock_guard lock(core_->mu);
    for (const auto& [id, runs] : core_->cancels) {
      for (const CallCancel& c : runs) running.push_back(c.ctx);
    }
  }
  for (const base::Context& ctx : running) ctx.Cancel();
}

const std::string& LocalRunner::WorkspaceRoot() const { return core_->guard.WorkspaceRoot(); }

const std::string& LocalRunner::BackupDir() const { return core_->backupDir; }

const Sandbox& LocalRunner::CommandSandbox() const { return core_->sandbox; }

std::string BackupsRoot() {
  auto dir = login::DefaultDir();
  return dir ? base::JoinPath(*dir, "backups") : "";
}

std::vector<std::string> OwnPlaces(const std::string& backupDir) {
  std::vector<std::string> places;
  if (auto dir = login::DefaultDir()) {
    places.push_back(*dir);
    // Its secrets one by one too, for a workspace that lies inside the state folder.
    for (const char* name : {"auth.json", "token.json", "sessions", "config.json", "backups"}) {
      places.push_back(base::JoinPath(*dir, name));
    }
  }
  places.push_back(config::DefaultWriteClientConfigPath());
  places.push_back(config::DefaultClientConfigPath());
  places.push_back(config::DefaultServerConfigPath());
  places.push_back(BackupsRoot());
  places.push_back(backupDir);
  return places;
}

base::Result<std::unique_ptr<LocalRunner>> New(Options opts) {
  auto guard = NewPathGuard(opts.workspaceRoot, base::HomeDir(), OwnPlaces(opts.backupDir));
  if (!guard) return base::Fail(guard.error());
  guard->SetGitWritable(opts.sandbox.gitWritable);
  std::string backupDir = opts.backupDir;
  if (backupDir.empty()) {
    backupDir = DefaultBackupDir(opts.endpoint.sessionId);
    // Each session keeps its own folder within its budget as it writes; all of them
    // together are held to theirs here, once per runner.
    (void)PruneBackups(BackupsRoot(), kBackupTotalBudgetBytes, true);
  }
  Sandbox sandbox = Sandbox::Start(opts.sandbox, *guard);
  // One runner serves one session, so this is the session's one warning.
  if (std::string line = sandbox.Warning(); !line.empty()) {
    if (opts.warn) {
      opts.warn(line);
    } else {
      std::fputs(line.c_str(), stderr);
      std::fflush(stderr);
    }
  }
  auto core =
      std::make_shared<LocalRunner::Core>(std::move(opts), std::move(*guard), std::move(backupDir), std::move(sandbox));
  return std::unique_ptr<LocalRunner>(new LocalRunner(std::move(core)));
}

}  // namespace zu::runner
