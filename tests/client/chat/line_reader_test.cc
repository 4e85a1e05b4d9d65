// Splitting the chat's input into lines.

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "client/chat/line_reader.h"

namespace zu::client {
namespace {

// What one input produced: the lines returned before the reader stopped, and whether it stopped on
// an error rather than at the end of the input.
struct Outcome {
  std::vector<std::string> lines;
  bool failed = false;
};

// Feeds `input` through a pipe from another thread (it may exceed the pipe's buffer).
Outcome ReadAll(const std::string& input) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  std::thread writer([&] {
    size_t off = 0;
    while (off < input.size()) {
      ssize_t n = ::write(fds[1], input.data() + off, input.size() - off);
      if (n <= 0) break;
      // A write may take only part of the bytes, so the next one continues at `off`.
      off += static_cast<size_t>(n);
    }
    ::close(fds[1]);
  });
  Outcome out;
  LineReader reader(fds[0]);
  for (;;) {
    auto line = reader.Next();
    if (!line) {
      out.failed = true;
      break;
    }
    // Next() answers in two layers: an empty outer value is a failure, an empty inner one the end
    // of the input. An empty line is neither, so "\n\n" yields two entries.
    if (!*line) break;
    out.lines.push_back(**line);
  }
  ::close(fds[0]);
  // The writer uses `input` and `fds` by reference, so it has to finish before they go away.
  writer.join();
  return out;
}

TEST(LineReader, SplitsAtLineFeeds) {
  // One byte under kMaxLine is still a line, with or without LF; the next test shows that kMaxLine
  // bytes are too many.
  const std::string longest(LineReader::kMaxLine - 1, 'x');
  struct Case {
    const char* name;
    std::string input;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"nothing", "", {}},
      {"one line", "hello\n", {"hello"}},
      {"CR before LF dropped", "a\r\nb\r\n", {"a", "b"}},
      {"lone CR inside kept", "a\rb\n", {"a\rb"}},
      {"only the last CR is dropped", "a\r\r\n", {"a\r"}},
      {"empty lines", "\n\n", {"", ""}},
      {"last line without LF", "first\nlast", {"first", "last"}},
      {"last line without LF drops its CR", "last\r", {"last"}},
      {"longest line", longest + "\nnext\n", {longest, "next"}},
      {"longest last line without LF", longest, {longest}},
  };
  for (const Case& c : cases) {
    Outcome out = ReadAll(c.input);
    EXPECT_FALSE(out.failed) << c.name;
    EXPECT_EQ(out.lines, c.want) << c.name;
  }
}

TEST(LineReader, LineTooLongIsAnErrorAfterTheLinesBeforeIt) {
  for (const std::string& tail : {std::string("\n"), std::string()}) {
    Outcome out = ReadAll("ok\n" + std::string(LineReader::kMaxLine, 'y') + tail);
    EXPECT_TRUE(out.failed);
    EXPECT_EQ(out.lines, std::vector<std::string>{"ok"});
  }
}

TEST(LineReader, ReadErrorIsAnError) {
  // No open file has descriptor -1, so the read itself fails.
  LineReader reader(-1);
  EXPECT_FALSE(reader.Next().has_value());
}

}  // namespace
}  // namespace zu::client
