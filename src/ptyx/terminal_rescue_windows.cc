#include <windows.h>

#include <mutex>

#include "ptyx/terminal_rescue.h"

namespace zu::ptyx {
namespace {

// The console's close, log-off and shut-down events arrive on a thread of the system's;
// the lock keeps the instance alive while its restore runs there.
std::mutex gMu;
TerminalRescue* gRescue = nullptr;  // guarded by gMu: the instance that catches

BOOL WINAPI OnConsoleEvent(DWORD event) {
  if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) return FALSE;
  std::lock_guard lock(gMu);
  if (gRescue != nullptr) gRescue->RestoreOnce();
  // Not handled: the next handler, and in the end the system, ends the process as asked.
  return FALSE;
}

}  // namespace

TerminalRescue::TerminalRescue(std::function<void()> restore) : restore_(std::move(restore)) {
  std::lock_guard lock(gMu);
  if (gRescue != nullptr) return;
  gRescue = this;
  catching_ = true;
  SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

TerminalRescue::~TerminalRescue() {
  if (!catching_) return;
  SetConsoleCtrlHandler(OnConsoleEvent, FALSE);
  std::lock_guard lock(gMu);
  gRescue = nullptr;
}

}  // namespace zu::ptyx
