#pragma once
// Gives the terminal back when the process is told to end (SIGTERM, SIGHUP) while the
// terminal client holds it in raw mode, so a killed zu never leaves a dead shell behind.

#include <atomic>
#include <csignal>
#include <functional>
#include <thread>

namespace zu::client {

// While alive, SIGTERM and SIGHUP run `restore` (on a thread of its own, never inside the
// signal handler) and then end the process by the same signal with its default action.
// RestoreOnce runs `restore` from the caller; whichever of the two comes first runs it, and
// the other waits until it has finished. Only one instance per process catches signals;
// later ones still restore through RestoreOnce.
class TerminalRescue {
 public:
  explicit TerminalRescue(std::function<void()> restore);
  ~TerminalRescue();
  TerminalRescue(const TerminalRescue&) = delete;
  TerminalRescue& operator=(const TerminalRescue&) = delete;

  void RestoreOnce();

 private:
  void Watch();

  std::function<void()> restore_;
  // 0 untouched, 1 being restored, 2 restored.
  std::atomic<int> state_{0};
  bool catching_ = false;
  struct sigaction oldTerm_ {};
  struct sigaction oldHup_ {};
  std::thread watcher_;
};

}  // namespace zu::client
