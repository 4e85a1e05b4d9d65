#pragma once
// Waiting for a started command: its output copied into the captures, its exit awaited on
// a task of its own, and the whole tree killed when the time-out context ends first.

#include "base/context.h"
#include "runner/tools/process.h"
#include "runner/tools/stream_capture.h"

namespace zu::runner {

struct CommandOutcome {
  int exitCode = 0;       // as ChildProcess::Wait reports it
  bool ctxEnded = false;  // the context ended first and the tree was killed
};

// Copies the child's standard output and error into `out` and `err` until both pipes
// close, reaps the child, and returns. When `ctx` ends first the process tree is killed,
// and the call still returns only after the child is reaped and its output drained.
// Every thread it starts is joined before it returns.
CommandOutcome WaitCommand(ChildProcess& proc, StreamCapture& out, StreamCapture& err, const base::Context& ctx);

}  // namespace zu::runner
