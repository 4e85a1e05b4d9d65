/*
 * Saves a terminal's termios modes, switches it to raw input and later puts the saved modes back;
 * it also tells whether a descriptor is a terminal and how large its window is. MakeRaw hands the
 * old modes to the caller, who passes them to Restore with the same fd, because the record stores
 * a descriptor only for standard output. Nothing is remembered here between calls.
 */
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/fs.h"
#include "ptyx/terminal.h"

namespace zu::ptyx {

struct TermState::Saved {
  termios inMode{};
  bool hasOut = false;  // standard output is another terminal whose modes were changed too
  int outFd = -1;
  termios outMode{};
};

namespace {

base::Error SysError(std::string_view op, int err) {
  return base::Error::Typed(base::SysErrno{err}, std::string(op) + ": " + base::ErrnoText(err));
}

// Retries when a signal interrupts the call; on false, errno still holds the cause for SysError.
bool GetAttr(int fd, termios& out) {
  while (tcgetattr(fd, &out) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

bool SetAttr(int fd, const termios& t) {
  while (tcsetattr(fd, TCSANOW, &t) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// The visible window of one terminal; nullopt when fd is not one.
std::optional<std::pair<int, int>> WindowOf(int fd) {
  if (fd < 0) return std::nullopt;
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0) return std::nullopt;
  // A terminal may report 0 x 0 when no size was ever set; that gives 80 x 24 without the error
  // GetSize adds when there is no terminal.
  if (ws.ws_col == 0 || ws.ws_row == 0) return std::make_pair(80, 24);
  return std::make_pair(static_cast<int>(ws.ws_col), static_cast<int>(ws.ws_row));
}

// Whether a and b are the same open terminal (so changing one changes the other).
bool SameFile(int a, int b) {
  struct stat sa {
  }, sb{};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino &&
         sa.st_rdev == sb.st_rdev;
}

}  // namespace

void EnableVirtualTerminal() {}

bool IsTerminal(int fd) { return fd >= 0 && isatty(fd) == 1; }

base::Result<TermState> MakeRaw(int fd) {
  auto saved = std::make_shared<TermState::Saved>();
  TermState::Saved& state = *saved;
  if (fd < 0) return base::Fail(SysError("tcgetattr", EBADF));
  if (!GetAttr(fd, state.inMode)) return base::Fail(SysError("tcgetattr", errno));
  termios raw = state.inMode;
  // With ICRNL off, Enter arrives as 0x0D instead of 0x0A.
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  // CSIZE is a mask over the character-size bits, so it is cleared before CS8 is set.
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  // A read waits for one byte and has no timer, so a single key returns at once.
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (!SetAttr(fd, raw)) return base::Fail(SysError("tcsetattr", errno));

  // Standard output on another terminal gets the same output setting, so the caller's
  // explicit "\r\n" is what appears there too.
  const int out = STDOUT_FILENO;
  // On the same terminal OPOST is already off by now, and saving its modes here would record the
  // raw ones as the old ones.
  if (out != fd && IsTerminal(out) && !SameFile(out, fd)) {
    termios outMode{};
    if (GetAttr(out, outMode)) {
      termios outRaw = outMode;
      outRaw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
      // A failure here does not fail MakeRaw; hasOut stays false, so Restore leaves standard
      // output alone.
      if (SetAttr(out, outRaw)) {
        state.hasOut = true;
        state.outFd = out;
        state.outMode = outMode;
      }
    }
  }
  return TermState{std::move(saved)};
}

base::Status Restore(int fd, const TermState* state) {
  if (state == nullptr || state->saved == nullptr) return {};
  const TermState::Saved& saved = *state->saved;
  // Goes first, so a failure on `fd` cannot keep standard output from being restored; only the
  // result for `fd` is reported.
  if (saved.hasOut) SetAttr(saved.outFd, saved.outMode);
  if (!SetAttr(fd, saved.inMode)) return base::Fail(SysError("tcsetattr", errno));
  return {};
}

WindowSize GetSize(int fd) {
  if (auto s = WindowOf(fd)) return {s->first, s->second, std::nullopt};
  if (fd != STDOUT_FILENO) {
    if (auto s = WindowOf(STDOUT_FILENO)) return {s->first, s->second, std::nullopt};
  }
  return {80, 24, base::Error::New("not a console screen buffer")};
}

}  // namespace zu::ptyx
