#include "runner/tools/command_wait.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/scope_guard.h"
#include "runner/tools/output_decoder.h"

namespace zu::runner {
namespace {

void CopyStream(ChildProcess& proc, OutputStream stream, StreamCapture& capture) {
  // Pipe-sized reads: few system calls for a flood of output, little memory.
  std::string buf(65536, '\0');
  OutputDecoder text;
  while (size_t n = proc.ReadOutput(stream, buf.data(), buf.size())) {
    capture.Write(text.Feed(std::string_view(buf.data(), n)));
  }
  capture.Write(text.Finish());
}

// The one-slot outcome queue and the context's end, both watched by the calling thread.
struct Slot {
  std::mutex mu;
  std::condition_variable cv;
  bool ready = false;
  bool ctxDone = false;
  int exitCode = 0;
};

}  // namespace

CommandOutcome WaitCommand(ChildProcess& proc, StreamCapture& out, StreamCapture& err, const base::Context& ctx) {
  auto slot = std::make_shared<Slot>();
  // Joined when this function ends, in reverse order: the waiter first, which itself has
  // joined the copiers. On an early way out (a thread that cannot start, an allocation
  // failure) the kill below, destroyed before the threads, ends the command so the joins
  // cannot hang on it; after a normal end the child is reaped and the kill does nothing.
  std::jthread outCopier, errCopier, waiter;
  const base::ScopeGuard killOnExit([&proc] { KillCommandTree(proc); });

  outCopier = std::jthread([&] { CopyStream(proc, OutputStream::kStdout, out); });
  errCopier = std::jthread([&] { CopyStream(proc, OutputStream::kStderr, err); });
  waiter = std::jthread([&, slot] {
    outCopier.join();
    errCopier.join();
    int exitCode = proc.Wait();
    std::lock_guard<std::mutex> lock(slot->mu);
    slot->exitCode = exitCode;
    slot->ready = true;
    slot->cv.notify_all();
  });

  // The callback may run long after this call (when the caller releases the context), so
  // it holds the slot by shared ownership. It runs at once if the context is already done.
  ctx.OnDone([slot] {
    std::lock_guard<std::mutex> lock(slot->mu);
    slot->ctxDone = true;
    slot->cv.notify_all();
  });
  // A passed deadline fires no callback by itself, so the wait also watches the clock.
  const auto deadline = ctx.Deadline();
  CommandOutcome outcome;
  std::unique_lock<std::mutex> lock(slot->mu);
  while (true) {
    if (slot->ctxDone || (deadline && base::Context::Clock::now() >= *deadline)) {
      outcome.ctxEnded = true;
      break;
    }
    if (slot->ready) break;
    if (deadline) {
      slot->cv.wait_until(lock, *deadline);
    } else {
      slot->cv.wait(lock);
    }
  }
  if (outcome.ctxEnded) {
    lock.unlock();
    KillCommandTree(proc);
    lock.lock();
    slot->cv.wait(lock, [&] { return slot->ready; });
  }
  outcome.exitCode = slot->exitCode;
  lock.unlock();
  waiter.join();
  return outcome;
}

}  // namespace zu::runner
