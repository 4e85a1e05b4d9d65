#include "ptyx/terminal_rescue.h"

namespace zu::ptyx {

void TerminalRescue::RestoreOnce() {
  int expected = 0;
  if (state_.compare_exchange_strong(expected, 1)) {
    restore_();
    state_.store(2);
    state_.notify_all();
    return;
  }
  // The other path is restoring right now; returning early would let the caller (or the
  // dying process) race it on the terminal.
  while (expected != 2) {
    state_.wait(expected);
    expected = state_.load();
  }
}

}  // namespace zu::ptyx
