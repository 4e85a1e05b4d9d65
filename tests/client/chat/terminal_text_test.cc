/*
 * Runs agent text through TerminalText::Filter and compares what is left: text, tabs, line ends
 * and colours pass, while cursor moves, clears, titles, clipboard writes and other controls
 * vanish. An object remembers a sequence left open by an earlier call, so the pieces of one stream
 * go through the same object in order. A limit on open sequences keeps later text from being lost.
 */
#include "client/chat/terminal_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zu::client {
namespace {

// Every case fed whole and again one byte at a time: a sequence split between two pieces of
// the agent's text is still seen whole.
TEST(TerminalText, KeepsTextAndColoursDropsWhatDrivesTheTerminal) {
  // Some literals are split because a hex escape takes in following hex digits: "\x07b" would be
  // one character.
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text and Unicode", "hello 你好 ä\tx\r\n", "hello 你好 ä\tx\r\n"},
      {"colours kept", "\x1b[1;31mred\x1b[0m \x1b[38:5:208mo\x1b[m", "\x1b[1;31mred\x1b[0m \x1b[38:5:208mo\x1b[m"},
      {"clipboard write, BEL",
       "a\x1b]52;c;ZXZpbA==\x07"
       "b",
       "ab"},
      {"window title, ST", "a\x1b]0;pwned\x1b\\b", "ab"},
      {"device control string", "a\x1bPq#0;2;0;0;0\x1b\\b", "ab"},
      {"clear screen and home", "a\x1b[2J\x1b[Hb", "ab"},
      {"cursor up over earlier lines", "a\x1b[5Ab", "ab"},
      {"private mode (alternate screen)", "a\x1b[?1049hb", "ab"},
      {"full reset",
       "a\x1b"
       "cb",
       "ab"},
      {"charset switch", "a\x1b(0b", "ab"},
      {"colour with a private marker is no colour", "a\x1b[>4;2mb", "ab"},
      {"C1 CSI and OSC in UTF-8",
       "a\xc2\x9b"
       "2Jb\xc2\x9d"
       "0;t\x07"
       "c",
       "abc"},
      {"other controls", std::string("a\x07\x08\x0b\x0c\x7f", 6) + "b", "ab"},
      {"two-byte text next to C1", "\xc2\xa9 \xc2\xb5", "\xc2\xa9 \xc2\xb5"},
      {"ESC inside a string starts a sequence", "a\x1b]0;t\x1b[2Jb", "ab"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TerminalText whole;
    EXPECT_EQ(whole.Filter(c.in), c.out);
    TerminalText pieces;
    std::string out;
    // Held-back bytes of a colour come out once its final "m" has arrived, so only the joined
    // result is comparable.
    for (char ch : c.in) out += pieces.Filter(std::string(1, ch));
    EXPECT_EQ(out, c.out);
  }
}

// An escape that is never finished cannot swallow the rest of the answer.
TEST(TerminalText, AnOpenSequenceEndsWithinItsBound) {
  TerminalText t;
  EXPECT_EQ(t.Filter("a\x1b]0;"), "a");
  const std::string tail = t.Filter(std::string(5000, 'x') + "end");
  ASSERT_GE(tail.size(), 3u);
  EXPECT_EQ(tail.substr(tail.size() - 3), "end");
  EXPECT_LT(tail.size(), 5003u);
  TerminalText csi;
  // 63 of the 100 digits are swallowed, 37 come out as text. Without the bound, the "a" of "after"
  // would end the sequence and be lost.
  EXPECT_EQ(csi.Filter("\x1b[" + std::string(100, '1') + "after"), std::string(100 - 63, '1') + "after");
}

}  // namespace
}  // namespace zu::client
