// What no single request may make the file tools do: return a message of any size, hold a
// file of any size, wait on a FIFO or read a device.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "base/crypto.h"
#include "base/json.h"
#include "base/strings.h"
#include "protocol/payloads.h"
#include "runner/tools/file_ops.h"
#include "runner/tools/line_range.h"
#include "tool_fixture.h"

namespace zu::runner {
namespace {

using testing::ToolFn;
using testing::ToolTest;

// The bytes `text` takes inside the JSON message the runner sends.
size_t WireSize(const std::string& text) { return base::Dump(base::Json(base::ToValidUtf8(text))).size() - 2; }

// The cap applies to the text as it is sent, after JSON escaping, and not to the bytes read from
// the file. Output over it ends in a note, and the data then describes which lines were kept.
TEST_F(ToolTest, ReadKeepsItsOutputWithinTheCap) {
  std::string lines;
  // Numbered lines let the test rebuild the expected text from start_line and end_line alone. The
  // total is at least one and a half times the cap, so reading from the top has to be cut.
  for (int i = 1; lines.size() < 3 * kReadMaxOutputBytes / 2; ++i) lines += "line " + std::to_string(i) + "\n";
  const std::string longLine(3 * kReadMaxOutputBytes / 2, 'x');
  const std::string nuls(kReadMaxOutputBytes, '\0');
  // Each of these bytes becomes U+FFFD, three bytes in UTF-8, so about a third of the content
  // fits.
  const std::string invalid(kReadMaxOutputBytes, '\xff');
  struct {
    const char* name;
    std::string content;
    base::Json input;
    bool truncated;
    bool cutInsideLine;
  } cases[] = {
      {"many lines", lines, base::Json::object(), true, false},
      {"many lines from an offset", lines, {{"offset", 1000}}, true, false},
      {"a range that fits", lines, {{"offset", 10}, {"limit", 5}}, false, false},
      {"one line longer than the cap", longLine, base::Json::object(), true, true},
      {"NUL bytes, six bytes each on the wire", nuls, base::Json::object(), true, true},
      {"invalid bytes, three each on the wire", invalid, base::Json::object(), true, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put("big.txt", c.content);
    base::Json input = c.input;
    input["path"] = "big.txt";
    auto r = Run(ExecRead, "Read", input);
    ASSERT_TRUE(r.ok) << r.error->message;
    EXPECT_LE(WireSize(r.output), kReadMaxOutputBytes);
    // The hash covers the whole file even when the output shows only a part of it.
    EXPECT_EQ(r.sha256, base::Sha256Hex(c.content));
    EXPECT_EQ(r.data.contains("truncated"), c.truncated);
    if (!c.truncated) {
      EXPECT_EQ(r.output, "line 10\nline 11\nline 12\nline 13\nline 14");
      continue;
    }
    EXPECT_EQ(r.data["total_bytes"], c.content.size());
    const int64_t start = r.data["start_line"];
    const int64_t end = r.data["end_line"];
    // Searches from the back, as the note follows the kept text.
    const size_t note = r.output.rfind("\n[output truncated");
    ASSERT_NE(note, std::string::npos);
    const std::string kept = r.output.substr(0, note);
    if (c.cutInsideLine) {
      EXPECT_EQ(end, start);
      EXPECT_NE(r.output.find("longer than"), std::string::npos);
      // Compares raw bytes: in the row of invalid bytes the output still carries "\xff" itself,
      // and the replacement happens only when the message is encoded.
      EXPECT_EQ(c.content.compare(0, kept.size(), kept), 0) << "the kept part is the line's beginning";
    } else {
      // Whole lines only, and the note says where to go on.
      std::string want;
      // The last kept line has no newline here, because the search for the note took that newline
      // as the note's beginning.
      for (int64_t i = start; i <= end; ++i) want += "line " + std::to_string(i) + (i < end ? "\n" : "");
      EXPECT_EQ(kept, want);
      EXPECT_NE(r.output.find("read on with offset " + std::to_string(end + 1)), std::string::npos);
      auto next = Run(ExecRead, "Read", {{"path", "big.txt"}, {"offset", end + 1}, {"limit", 1}});
      EXPECT_EQ(next.output, "line " + std::to_string(end + 1));
    }
  }
}

// A file large enough to be read ahead on a thread of its own gives the same answer.
TEST_F(ToolTest, ReadOfALargeFileCountsHashesAndSlicesTheWholeOfIt) {
  std::string lines;
  // Ends as the number of the last row, from which the offset and the expected results are worked
  // out.
  int64_t count = 0;
  while (lines.size() < (size_t{17} << 20)) lines += "row " + std::to_string(++count) + "\n";
  Put("large.txt", lines);
  // Asks for the last two rows, so the answer depends on lines being counted correctly through all
  // 17 MiB.
  auto r = Run(ExecRead, "Read", {{"path", "large.txt"}, {"offset", count - 1}, {"limit", 2}});
  ASSERT_TRUE(r.ok) << r.error->message;
  EXPECT_EQ(r.output, "row " + std::to_string(count - 1) + "\nrow " + std::to_string(count));
  EXPECT_EQ(r.sha256, base::Sha256Hex(lines));
  // One more than the rows written: the text ends in a newline, and the empty line after it
  // counts.
  EXPECT_EQ(r.data["total_lines"], count + 1);
  EXPECT_EQ(r.data["end_line"], count);
}

TEST_F(ToolTest, FileToolsRefuseWhatIsNoRegularFile) {
  // No process has this FIFO open for writing, so a plain blocking open for reading would hang the
  // test here.
  ASSERT_EQ(::mkfifo((ws_ + "/fifo").c_str(), 0644), 0);
  // The target is relative and stays inside the workspace, so this link passes the path check and
  // is refused for its file type. The link to /dev/zero fails the path check instead.
  ASSERT_EQ(::symlink("fifo", (ws_ + "/to-fifo").c_str()), 0);
  ASSERT_EQ(::symlink("/dev/zero", (ws_ + "/zero").c_str()), 0);
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock = ws_ + "/sock";
  // Strictly less, so that a zero byte from the cleared addr is left after the copied path.
  ASSERT_LT(sock.size(), sizeof addr.sun_path);
  sock.copy(addr.sun_path, sock.size());
  // Binding is what creates the socket's file in the workspace.
  ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Making a device node needs root, so that check is left out for other users.
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::mknod((ws_ + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  }

  // Names the FIFO itself, also for the request that came through the link. Write and Edit report
  // the same failed read as Read does.
  const std::string fifoText = ws_ + "/fifo: not a regular file (a FIFO)";
  struct {
    const char* name;
    ToolFn fn;
    const char* tool;
    base::Json input;
    std::string code, message;
  } cases[] = {
      {"Read of a FIFO", ExecRead, "Read", {{"path", "fifo"}}, "EXECUTION_ERROR", "read " + fifoText},
      {"Read of a FIFO through a link", ExecRead, "Read", {{"path", "to-fifo"}}, "EXECUTION_ERROR", "read " + fifoText},
      {"Read of a socket",
       ExecRead,
       "Read",
       {{"path", "sock"}},
       "EXECUTION_ERROR",
       "open " + ws_ + "/sock: no such device or address"},
      {"Read of a device through a link",
       ExecRead,
       "Read",
       {{"path", "zero"}},
       "PATH_OUT_OF_BOUNDS",
       "path \"zero\" resolves outside workspace root " + base::Quote(ws_)},
      {"Write over a FIFO",
       ExecWrite,
       "Write",
       {{"path", "fifo"}, {"content", "x"}},
       "EXECUTION_ERROR",
       "read " + fifoText},
      {"Edit of a FIFO",
       ExecEdit,
       "Edit",
       {{"path", "fifo"}, {"old_string", "a"}, {"new_string", "b"}},
       "EXECUTION_ERROR",
       "read " + fifoText},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Run(c.fn, c.tool, c.input);
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, c.code);
    EXPECT_EQ(r.error->message, c.message);
  }
  if (root) {
    auto r = Run(ExecRead, "Read", {{"path", "null"}});
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->message, "read " + ws_ + "/null: not a regular file (a character device)");
  }
  struct stat st {};
  // A Write that renames a new file into place would turn the FIFO into a regular file. lstat
  // looks at the name itself and follows no link.
  ASSERT_EQ(::lstat((ws_ + "/fifo").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "the FIFO was replaced";
  ::close(s);
}

TEST_F(ToolTest, EditRefusesFilesAndResultsOverItsLimit) {
  // One byte over the limit. "a" also occurs many times without replace_all, so the message
  // expected below shows that the size is judged before the matches.
  Put("huge.txt", std::string(kEditMaxFileBytes + 1, 'a'));
  auto big = Run(ExecEdit, "Edit", {{"path", "huge.txt"}, {"old_string", "a"}, {"new_string", "b"}});
  ASSERT_TRUE(big.error.has_value());
  EXPECT_EQ(big.error->code, "EXECUTION_ERROR");
  EXPECT_EQ(big.error->message, "read " + ws_ + "/huge.txt: the file is larger than " +
                                    std::to_string(kEditMaxFileBytes) + " bytes, the most Edit changes");

  // A request of a few bytes that would build a file far over the limit.
  const std::string content(1 << 20, 'a');
  Put("small.txt", content);
  auto grown =
      Run(ExecEdit, "Edit",
          {{"path", "small.txt"}, {"old_string", "a"}, {"new_string", std::string(500, 'b')}, {"replace_all", true}});
  ASSERT_TRUE(grown.error.has_value());
  EXPECT_EQ(grown.error->code, "INVALID_ARGS");
  // 1,048,576 matches of one byte, each replaced by 500 bytes, make 524,288,000 bytes, and the
  // message must give that exact size.
  EXPECT_EQ(grown.error->message, "the edited file would be " + std::to_string(size_t{500} << 20) +
                                      " bytes; Edit writes at most " + std::to_string(kEditMaxFileBytes));
  // The refusal still reports the hash of the file as it stands, which the next check confirms is
  // unchanged.
  EXPECT_EQ(grown.actualSha256, base::Sha256Hex(content));
  EXPECT_EQ(Get("small.txt"), content);
  EXPECT_TRUE(Backups().empty());
}

}  // namespace
}  // namespace zu::runner
