// How the terminal client decides which key bytes can go out now and which terminal it owns.

#include <gtest/gtest.h>

#include <string>

#include "client/tty/tty.h"
#include "client/tty/utf8_tail.h"

namespace zu::client {
namespace {

TEST(CompleteUtf8Prefix, HoldsBackOnlyAnUnfinishedCharacter) {
  struct Case {
    const char* name;
    std::string bytes;
    size_t want;
  };
  const Case cases[] = {
      {"empty", "", 0},
      {"ascii", "ls -la\r", 7},
      {"escape sequence", "\x1b[A", 3},
      {"whole two-byte char", "\xC3\xA9", 2},
      {"whole three-byte char", "a\xE4\xBD\xA0", 4},
      {"whole four-byte char", "\xF0\x9F\x98\x80", 4},
      {"two-byte lead alone", "ab\xC3", 2},
      {"three-byte char cut after one", "a\xE4", 1},
      {"three-byte char cut after two", "a\xE4\xBD", 1},
      {"four-byte char cut after three", "x\xF0\x9F\x98", 1},
      // Bytes that can never become UTF-8 go out now (as U+FFFD), not held for ever.
      {"stray continuation byte", "a\x80", 2},
      {"invalid lead 0xFF", "a\xFF", 2},
      {"overlong lead 0xC0", "a\xC0", 2},
      {"lead beyond U+10FFFF", "a\xF5", 2},
      {"too many continuations", "\xC3\xA9\xA9", 3},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompleteUtf8Prefix(c.bytes), c.want) << c.name;
  }
}

TEST(ResolveTerminalFd, StandardInputFirstThenStdinFd) {
  struct Case {
    const char* name;
    int input;
    int stdinFd;
    int wantFd;
    bool wantKnown;
  };
  const Case cases[] = {
      {"standard input", 0, -1, 0, true},
      {"standard input wins over StdinFD", 0, 7, 0, true},
      {"other input with StdinFD", 5, 7, 7, true},
      {"other input without StdinFD", 5, -1, -1, false},
  };
  for (const Case& c : cases) {
    auto [fd, known] = ResolveTerminalFd(c.input, c.stdinFd);
    EXPECT_EQ(fd, c.wantFd) << c.name;
    EXPECT_EQ(known, c.wantKnown) << c.name;
  }
}

}  // namespace
}  // namespace zu::client
