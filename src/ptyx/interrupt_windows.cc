#include <windows.h>

#include <mutex>

#include "ptyx/interrupt.h"

namespace zu::ptyx {
namespace {

// The console runs the handler on a thread of its own, so it may cancel directly; the lock
// keeps the guard's context alive while it does.
std::mutex gMu;
const base::Context* gCtx = nullptr;  // guarded by gMu: the guard in force

BOOL WINAPI OnConsoleEvent(DWORD event) {
  std::lock_guard lock(gMu);
  if (gCtx == nullptr) return FALSE;
  gCtx->Cancel();
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      return TRUE;
    default:
      // Close, log-off and shut-down end the process once the handler returns, whatever it
      // answers; the cancellation above is all the warning the program gets.
      return FALSE;
  }
}

}  // namespace

InterruptCancels::InterruptCancels(base::Context ctx) : ctx_(std::move(ctx)) {
  std::lock_guard lock(gMu);
  gCtx = &ctx_;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

InterruptCancels::~InterruptCancels() {
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  std::lock_guard lock(gMu);
  if (gCtx == &ctx_) gCtx = nullptr;
}

}  // namespace zu::ptyx
