#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/json.h"
#include "protocol/payloads.h"
#include "tool_fixture.h"

namespace zu::runner {
namespace {

using testing::ToolTest;

const std::string kTen = "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\nl9\nl10\n";

TEST_F(ToolTest, ReadLines) {
  struct {
    const char* name;
    std::string content;
    base::Json input;  // "path" is added
    std::string output;
    int64_t total, startLine, endLine;
  } cases[] = {
      {"whole file keeps newlines", "a\nb\n", base::Json::object(), "a\nb\n", 3, 1, 3},
      {"no trailing newline", "a\nb", base::Json::object(), "a\nb", 2, 1, 2},
      {"offset 2 limit 1", kTen, {{"offset", 2}, {"limit", 1}}, "l2", 11, 2, 2},
      {"offset and limit reach the end", kTen, {{"offset", 9}, {"limit", 5}}, "l9\nl10\n", 11, 9, 11},
      {"offset beyond the end", kTen, {{"offset", 20}}, "", 11, 20, 11},
      {"offset 0 is 1", "a\nb", {{"offset", 0}, {"limit", 1}}, "a", 2, 1, 1},
      {"negative offset is 1", "a\nb", {{"offset", -4}, {"limit", 1}}, "a", 2, 1, 1},
      {"fractional offset truncated", kTen, {{"offset", 2.9}, {"limit", 1}}, "l2", 11, 2, 2},
      {"offset as text is absent", kTen, {{"offset", "3"}, {"limit", 1}}, "l1", 11, 1, 1},
      {"limit 0 means all", "a\nb", {{"limit", 0}}, "a\nb", 2, 1, 2},
      {"negative limit means all", "a\nb", {{"offset", 2}, {"limit", -1}}, "b", 2, 2, 2},
      {"fractional limit truncated", kTen, {{"limit", 2.7}}, "l1\nl2", 11, 1, 2},
      {"huge limit", kTen, {{"offset", 10}, {"limit", 1e300}}, "l10\n", 11, 10, 11},
      {"huge integer limit", kTen, {{"offset", 10}, {"limit", INT64_MAX}}, "l10\n", 11, 10, 11},
      {"empty file", "", base::Json::object(), "", 1, 1, 1},
      {"only the empty last line", "a\n", {{"offset", 2}}, "", 2, 2, 2},
      {"carriage return stays", "a\r\nb\r\n", {{"limit", 1}}, "a\r", 3, 1, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Put("f.txt", c.content);
    base::Json input = c.input;
    input["path"] = "f.txt";
    auto r = Run(ExecRead, "Read", input);
    ASSERT_TRUE(r.ok) << r.error->message;
    EXPECT_EQ(r.callId, "call-1");
    EXPECT_EQ(r.tool, "Read");
    EXPECT_EQ(r.output, c.output);
    std::string hash = base::Sha256Hex(c.content);
    EXPECT_EQ(r.sha256, hash);
    EXPECT_GE(r.durationMs, testing::kStartAgo.count());
    EXPECT_EQ(
        r.data,
        (base::Json{{"total_lines", c.total}, {"start_line", c.startLine}, {"end_line", c.endLine}, {"sha256", hash}}));
  }
}

TEST_F(ToolTest, ReadPathKeys) {
  Put("p.txt", "from path");
  Put("fp.txt", "from file_path");
  struct {
    const char* name;
    base::Json input;
    std::string output;
  } cases[] = {
      {"path", {{"path", "p.txt"}}, "from path"},
      {"file_path", {{"file_path", "fp.txt"}}, "from file_path"},
      {"path wins", {{"path", "p.txt"}, {"file_path", "fp.txt"}}, "from path"},
      {"empty path falls back", {{"path", ""}, {"file_path", "fp.txt"}}, "from file_path"},
      {"non-string path falls back", {{"path", 7}, {"file_path", "fp.txt"}}, "from file_path"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Run(ExecRead, "Read", c.input);
    ASSERT_TRUE(r.ok) << r.error->message;
    EXPECT_EQ(r.output, c.output);
  }
}

TEST_F(ToolTest, ReadFailures) {
  std::filesystem::create_directories(ws_ + "/dir");
  Put(".zu.json", "{}");
  struct {
    const char* name;
    base::Json input;
    std::string code, message;
    bool timed;
  } cases[] = {
      {"no input", nullptr, "INVALID_ARGS", "missing path", false},
      {"no path", {{"offset", 1}}, "INVALID_ARGS", "missing path", false},
      {"path not a string", {{"path", 3}}, "INVALID_ARGS", "missing path", false},
      {"missing file",
       {{"path", "nope.txt"}},
       "NOT_FOUND",
       "open " + ws_ + "/nope.txt: no such file or directory",
       true},
      {"a directory", {{"path", "dir"}}, "EXECUTION_ERROR", "read " + ws_ + "/dir: is a directory", true},
      {"outside",
       {{"path", "../x"}},
       "PATH_OUT_OF_BOUNDS",
       "path \"../x\" resolves outside workspace root " + base::Quote(ws_),
       true},
      {"protected",
       {{"path", ".zu.json"}},
       "DENIED",
       "access to sensitive path " + base::Quote(ws_ + "/.zu.json") + " is denied",
       true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Run(ExecRead, "Read", c.input);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.callId, "call-1");
    EXPECT_EQ(r.tool, "Read");
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, c.code);
    EXPECT_EQ(r.error->message, c.message);
    if (c.timed) {
      EXPECT_GE(r.durationMs, testing::kStartAgo.count());
    } else {
      EXPECT_EQ(r.durationMs, 0);
    }
    EXPECT_TRUE(r.output.empty());
    EXPECT_TRUE(r.data.is_null());
  }
}

TEST_F(ToolTest, ReadInvalidUtf8HashesRawBytes) {
  const std::string raw = "ok\xff\xfe\n";
  Put("bin.txt", raw);
  auto r = Run(ExecRead, "Read", {{"path", "bin.txt"}});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.sha256, base::Sha256Hex(raw));
  std::string text = base::Dump(protocol::ToJson(r));
  EXPECT_NE(text.find("\"output\":\"ok\xEF\xBF\xBD\xEF\xBF\xBD\\n\""), std::string::npos) << text;
  EXPECT_NE(text.find(base::Sha256Hex(raw)), std::string::npos);
}

}  // namespace
}  // namespace zu::runner
