#include <sys/wait.h>

#include "protocol/types.h"
#include "runner/tools/bash_output.h"
#include "runner/tools/command_wait.h"
#include "runner/tools/shell.h"
#include "runner/tools/stream_capture.h"
#include "runner/tools/tool_fault.h"
#include "runner/tools/tools.h"

namespace zu::runner {
namespace {

// The exit code a result reports: the status of a normal exit; -1 for a process ended by a
// signal, as no exit status exists then.
int ExitCode(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  return -1;
}

}  // namespace

protocol::ToolResultPayload execBash(const PathGuard& guard, const std::string& /*backupDir*/, const base::Context& ctx,
                                     const ChunkCallback& onChunk, std::chrono::steady_clock::time_point start,
                                     const protocol::ToolExecutePayload& call) {
  return CatchToolFault(call, start, [&]() -> protocol::ToolResultPayload {
    std::string command = GetString(call.input, "command");
    if (command.empty()) return FailResult(call, protocol::code::kInvalidArgs, "missing command");
    std::string dir = guard.WorkspaceRoot();
    if (std::string cwd = GetString(call.input, "cwd"); !cwd.empty()) {
      auto resolved = guard.Resolve(cwd);
      if (!resolved) return MapPathErr(call.callId, call.tool, resolved.error(), start);
      dir = *resolved;
    }
    const int64_t timeoutMs = BashTimeoutMs(call);
    base::Context timeoutCtx = ctx.WithTimeout(std::chrono::milliseconds(timeoutMs));
    struct Release {
      base::Context& c;
      ~Release() { c.Cancel(); }
    } release{timeoutCtx};

    ShellCommand cmd = NewShellCommand(command);
    cmd.dir = dir;
    cmd.env = SanitizedBashEnv();
    StreamCapture out(std::string(protocol::stream::kStdout), kBashStreamLimit, kBashStreamLimit, onChunk);
    StreamCapture err(std::string(protocol::stream::kStderr), kBashStreamLimit, kBashStreamLimit, onChunk);
    ChildProcess proc;
    if (auto st = proc.Start(cmd); !st) return MapPathErr(call.callId, call.tool, st.error(), start);
    CommandOutcome outcome = WaitCommand(proc, out, err, timeoutCtx);

    std::string output = TruncateMiddle(JoinOutput(out.Bytes(), err.Bytes()));
    protocol::ToolResultPayload r;
    if (outcome.ctxEnded) {
      if (ctx.Done()) {
        r = FailResultTimed(call, protocol::code::kExecutionError, "command cancelled", start);
      } else {
        r = FailResultTimed(call, protocol::code::kTimeout,
                            "command timed out after " + std::to_string(timeoutMs) + "ms", start);
      }
      r.output = std::move(output);
      return r;
    }
    int code = ExitCode(outcome.waitStatus);
    if (code != 0) {
      r = FailResultTimed(call, protocol::code::kExecutionError, "command exited with code " + std::to_string(code),
                          start);
    } else {
      r = OkResult(call, "", start);
    }
    r.output = std::move(output);
    r.data = base::Json{{"exit_code", code}};
    return r;
  });
}

}  // namespace zu::runner
