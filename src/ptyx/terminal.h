#pragma once
// Terminal control: whether a descriptor is an interactive terminal, raw key input and its
// exact restore, the visible window size, UTF-8 and escape-sequence output. The terminal is
// named by its C runtime descriptor (0 for standard input); terminal_posix.cc uses termios.

#include <memory>
#include <optional>

#include "base/error.h"

namespace zu::ptyx {

// The modes MakeRaw changed, owned by the caller until Restore. What they are is the
// platform's business (termios records here, console modes on Windows).
struct TermState {
  struct Saved;
  std::shared_ptr<const Saved> saved;
};

// Makes the terminal take UTF-8 text and interpret escape sequences on output. Nothing to
// switch on a POSIX terminal, where both are native; called once at start everywhere. On
// Windows the console's code pages and modes as they were are put back when the process ends:
// on return from main or exit(), on a console interrupt, close, log-off or shut-down that ends
// it, and on abort().
void EnableVirtualTerminal();

// True only for an interactive terminal; a negative fd never is.
bool IsTerminal(int fd);

// Every key arrives as its bytes at once: no echo, no line editing, no signal keys
// (Ctrl+C is 0x03, Ctrl+] is 0x1D), no flow control, no CR/NL translation, no output
// post-processing.
base::Result<TermState> MakeRaw(int fd);

// Puts back exactly what MakeRaw saved; an absent state does nothing.
base::Status Restore(int fd, const TermState* state);

struct WindowSize {
  int cols = 80;
  int rows = 24;
  std::optional<base::Error> err;  // "not a console screen buffer" with the 80 x 24 fall-back
};

// The window of `fd`, else of standard output, else 80 x 24 with an error.
WindowSize GetSize(int fd);

// Raw mode for as long as the guard lives: the destructor puts back what MakeRaw saved,
// unless Restore already did. Move-only; the terminal stays the caller's.
class RawModeGuard {
 public:
  // Switches `fd` to raw mode; on failure nothing was changed.
  [[nodiscard]] static base::Result<RawModeGuard> Enable(int fd);

  RawModeGuard(RawModeGuard&& other) noexcept;
  RawModeGuard& operator=(RawModeGuard&& other) noexcept;
  RawModeGuard(const RawModeGuard&) = delete;
  RawModeGuard& operator=(const RawModeGuard&) = delete;
  ~RawModeGuard();

  // Restores now; later calls and the destructor do nothing.
  base::Status Restore();
  int Fd() const { return fd_; }

 private:
  RawModeGuard(int fd, TermState state) : fd_(fd), state_(std::move(state)) {}

  int fd_;
  std::optional<TermState> state_;  // empty once restored or moved from
};

}  // namespace zu::ptyx
