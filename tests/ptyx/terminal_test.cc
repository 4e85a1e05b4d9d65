/*
 * Checks terminal detection, raw mode and its restore, and window size against a pseudo-terminal
 * pair. Bytes written to the master reach the slave as typed keys, and whatever the slave echoes
 * comes back on the master, so a test can watch both directions. The raw-mode tests take a termios
 * snapshot first and compare against it after the restore. Pipes stand in for descriptors that
 * aren't terminals.
 */
#include "ptyx/terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string>

namespace zu::ptyx {
namespace {

// A pseudo-terminal pair; the slave plays the user's terminal.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    // 132x43 differs from the 80x24 fallback in both numbers, so a size test can tell a real
    // reading from the default.
    winsize ws{};
    ws.ws_col = 132;
    ws.ws_row = 43;
    EXPECT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
  }
  ~Pty() {
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
};

// Waits up to timeoutMs for the first bytes, then only 50 ms for each further piece, because one
// write may arrive in several reads. Returns an empty string when nothing comes.
std::string ReadAvailable(int fd, int timeoutMs) {
  std::string out;
  pollfd p{fd, POLLIN, 0};
  while (poll(&p, 1, timeoutMs) == 1) {
    char buf[256];
    ssize_t n = read(fd, buf, sizeof buf);
    // End of input and a read error both end the loop; poll would keep reporting such a descriptor
    // as ready.
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
    timeoutMs = 50;
  }
  return out;
}

// Compares field by field, since a memcmp of whole structs could also see padding bytes.
bool SameTermios(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

TEST(Terminal, IsTerminalOnlyForTerminals) {
  Pty pty;
  EXPECT_TRUE(IsTerminal(pty.slave));
  EXPECT_FALSE(IsTerminal(-1));
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  EXPECT_FALSE(IsTerminal(pipefd[0]));
  close(pipefd[0]);
  close(pipefd[1]);
}

TEST(Terminal, RawModeDeliversKeysAsBytesWithoutEchoAndRestoresExactly) {
  Pty pty;
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);

  auto state = MakeRaw(pty.slave);
  ASSERT_TRUE(state.has_value()) << state.error().Text();

  // Ctrl+], Ctrl+C, an arrow key's escape sequence and a CR typed at the terminal.
  const std::string keys = "\x1d\x03\x1b[A\r";
  // In the line mode a new pty starts in, 0x03 would become a signal, the CR would turn into a
  // newline, and input would be held until a line ended. Getting the same bytes back shows all of
  // that is off.
  ASSERT_EQ(write(pty.master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  EXPECT_EQ(ReadAvailable(pty.slave, 1000), keys);
  // Nothing echoed back to the terminal's screen.
  EXPECT_EQ(ReadAvailable(pty.master, 100), "");

  ASSERT_TRUE(Restore(pty.slave, &*state).has_value());
  termios after{};
  ASSERT_EQ(tcgetattr(pty.slave, &after), 0);
  EXPECT_TRUE(SameTermios(before, after));
}

TEST(Terminal, RestoreWithoutStateDoesNothing) { EXPECT_TRUE(Restore(-1, nullptr).has_value()); }

TEST(Terminal, MakeRawOnNonTerminalFails) {
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  EXPECT_FALSE(MakeRaw(pipefd[0]).has_value());
  close(pipefd[0]);
  close(pipefd[1]);
}

TEST(RawModeGuard, RestoresWhenItEndsAndOnlyOnce) {
  Pty pty;
  termios before{};
  ASSERT_EQ(tcgetattr(pty.slave, &before), 0);
  termios now{};

  // The optional lets the guard outlive the block below and be ended on demand by reset().
  std::optional<RawModeGuard> kept;
  {
    auto guard = RawModeGuard::Enable(pty.slave);
    ASSERT_TRUE(guard.has_value()) << guard.error().Text();
    kept.emplace(std::move(*guard));
  }
  // The moved-from guard ended without touching the terminal; the one it moved to holds it.
  ASSERT_EQ(tcgetattr(pty.slave, &now), 0);
  EXPECT_EQ(now.c_lflag & (ECHO | ICANON), 0u);
  EXPECT_EQ(kept->Fd(), pty.slave);
  kept.reset();
  ASSERT_EQ(tcgetattr(pty.slave, &now), 0);
  EXPECT_TRUE(SameTermios(before, now));

  // An explicit Restore is the last word: what is set afterwards survives the guard's end.
  termios changed = before;
  {
    auto guard = RawModeGuard::Enable(pty.slave);
    ASSERT_TRUE(guard.has_value());
    ASSERT_TRUE(guard->Restore().has_value());
    // Only ECHO differs from the first snapshot. If the guard's end restored a second time, ECHO
    // would come back and the comparison after the block would fail.
    changed.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ASSERT_EQ(tcsetattr(pty.slave, TCSANOW, &changed), 0);
  }
  ASSERT_EQ(tcgetattr(pty.slave, &now), 0);
  EXPECT_TRUE(SameTermios(changed, now));

  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  EXPECT_FALSE(RawModeGuard::Enable(pipefd[0]).has_value());
  close(pipefd[0]);
  close(pipefd[1]);
}

TEST(Terminal, GetSizeReadsThePtyWindow) {
  Pty pty;
  WindowSize s = GetSize(pty.slave);
  EXPECT_EQ(s.cols, 132);
  EXPECT_EQ(s.rows, 43);
  EXPECT_FALSE(s.err.has_value());

  // A terminal may report 0x0. That gives the 80x24 default without an error, unlike the failed
  // query in the next test.
  winsize zero{};
  ASSERT_EQ(ioctl(pty.slave, TIOCSWINSZ, &zero), 0);
  s = GetSize(pty.slave);
  EXPECT_EQ(s.cols, 80);
  EXPECT_EQ(s.rows, 24);
  EXPECT_FALSE(s.err.has_value());
}

TEST(Terminal, GetSizeFallsBackWithError) {
  // With standard output redirected away from any terminal, a pipe has no window.
  int pipefd[2];
  ASSERT_EQ(pipe(pipefd), 0);
  int savedOut = dup(STDOUT_FILENO);
  int devnull = open("/dev/null", O_WRONLY);
  ASSERT_GE(devnull, 0);
  dup2(devnull, STDOUT_FILENO);
  WindowSize s = GetSize(pipefd[0]);
  // Standard output comes back before the expectations run, so their failure messages are not lost
  // in /dev/null.
  dup2(savedOut, STDOUT_FILENO);
  close(savedOut);
  close(devnull);
  close(pipefd[0]);
  close(pipefd[1]);
  EXPECT_EQ(s.cols, 80);
  EXPECT_EQ(s.rows, 24);
  ASSERT_TRUE(s.err.has_value());
  EXPECT_EQ(s.err->Text(), "not a console screen buffer");
}

}  // namespace
}  // namespace zu::ptyx
