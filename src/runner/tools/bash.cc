#include "base/scope_guard.h"
#include "protocol/types.h"
#include "runner/tools/bash_output.h"
#include "runner/tools/command_wait.h"
#include "runner/tools/process.h"
#include "runner/tools/shell.h"
#include "runner/tools/stream_capture.h"
#include "runner/tools/tool_fault.h"
#include "runner/tools/tools.h"

namespace zu::runner {

protocol::ToolResultPayload ExecBash(const ToolCall& call) {
  return CatchToolFault(call, [&]() -> protocol::ToolResultPayload {
    std::string command = GetString(call.payload.input, "command");
    if (command.empty()) return FailResult(call, protocol::code::kInvalidArgs, "missing command");
    std::string dir = call.guard.WorkspaceRoot();
    if (std::string cwd = GetString(call.payload.input, "cwd"); !cwd.empty()) {
      auto resolved = call.guard.Resolve(cwd);
      if (!resolved) return MapPathErr(call, resolved.error());
      dir = *resolved;
    }
    if (call.sandbox != nullptr && call.sandbox->RefusesCommands()) {
      return FailResultTimed(call, protocol::code::kExecutionError, call.sandbox->RefusalMessage());
    }
    const int64_t timeoutMs = BashTimeoutMs(call.payload);
    const base::Context timeoutCtx = call.ctx.WithTimeout(std::chrono::milliseconds(timeoutMs));
    const base::ScopeGuard release([&timeoutCtx] { timeoutCtx.Cancel(); });

    ProcessSpec spec = NewShellCommand(command);
    spec.dir = dir;
    spec.env = call.sandbox != nullptr ? call.sandbox->CommandEnvironment() : SanitizedBashEnv();
    StreamCapture out(std::string(protocol::stream::kStdout), kBashStreamLimit, kBashStreamLimit, call.onChunk);
    StreamCapture err(std::string(protocol::stream::kStderr), kBashStreamLimit, kBashStreamLimit, call.onChunk);
    ChildProcess proc;
    const base::Status started = call.sandbox != nullptr ? call.sandbox->StartCommand(proc, spec) : proc.Start(spec);
    if (!started) return MapPathErr(call, started.error());
    CommandOutcome outcome = WaitCommand(proc, out, err, timeoutCtx);

    std::string output = TruncateMiddle(JoinOutput(out.Bytes(), err.Bytes()));
    protocol::ToolResultPayload r;
    if (outcome.ctxEnded) {
      if (call.ctx.Done()) {
        r = FailResultTimed(call, protocol::code::kExecutionError, "command cancelled");
      } else {
        r = FailResultTimed(call, protocol::code::kTimeout,
                            "command timed out after " + std::to_string(timeoutMs) + "ms");
      }
      r.output = std::move(output);
      return r;
    }
    const int code = outcome.exitCode;
    if (code != 0) {
      r = FailResultTimed(call, protocol::code::kExecutionError, "command exited with code " + std::to_string(code));
    } else {
      r = OkResult(call, "");
    }
    r.output = std::move(output);
    r.data = base::Json{{"exit_code", code}};
    return r;
  });
}

}  // namespace zu::runner
