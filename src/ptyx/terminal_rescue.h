#pragma once
// Gives the terminal back when the process is told to end while it holds the terminal in
// raw mode, so a killed zu never leaves a dead shell behind. terminal_rescue_posix.cc
// catches SIGTERM and SIGHUP; the console's close events are the Windows counterpart.

#include <atomic>
#include <functional>
#include <thread>

namespace zu::ptyx {

// While alive, a request to end the process runs `restore` (on a thread of its own, never
// inside a signal handler) and then ends the process the way the request asked (here: the
// same signal with its default action). RestoreOnce runs `restore` from the caller;
// whichever of the two comes first runs it, and the other waits until it has finished.
// Only one instance per process catches the requests; later ones still restore through
// RestoreOnce.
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
  std::thread watcher_;  // runs Watch while catching_; joined by the destructor
};

}  // namespace zu::ptyx
