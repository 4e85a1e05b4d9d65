#pragma once
// Terminal control: raw input mode, restoring it, and the visible window size.

#include <termios.h>

#include <optional>

#include "base/error.h"

namespace zu::ptyx {

// The modes MakeRaw changed, owned by the caller until Restore.
struct TermState {
  termios inMode{};
  bool hasOut = false;  // standard output is another terminal whose modes were changed too
  int outFd = -1;
  termios outMode{};
};

// Nothing to switch on a POSIX terminal (UTF-8 and escape sequences are native); kept so
// start-up reads the same everywhere.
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

}  // namespace zu::ptyx
