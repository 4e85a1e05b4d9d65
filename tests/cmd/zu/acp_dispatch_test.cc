// The IDE adapter's runner: Reads answered from the editor behind the same path guard, and a
// command's output handed over as it comes.

#include "cmd/zu/acp_dispatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "base/crypto.h"
#include "runner/security/path_guard.h"
#include "runner/tools/tool_call.h"

namespace zu::cmd {
namespace {

namespace fs = std::filesystem;
using base::Json;

class AcpDispatchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(::testing::TempDir()) / "acp-dispatch";
    fs::remove_all(root_);
    fs::create_directories(root_ / "ws" / "src");
    std::ofstream(root_ / "ws" / "src" / "main.py") << "on disk\n";
    std::ofstream(root_ / "outside.txt") << "secret\n";
    auto guard = runner::NewPathGuard((root_ / "ws").string(), (root_ / "home").string());
    ASSERT_TRUE(guard.has_value());
    guard_ = std::move(*guard);
  }

  protocol::ToolResultPayload Run(const runner::ToolDispatcher& dispatch, const std::string& tool, Json input) {
    protocol::ToolExecutePayload payload;
    payload.callId = "c1";
    payload.tool = tool;
    payload.input = std::move(input);
    runner::ToolCall call{.guard = guard_, .payload = payload};
    return dispatch(call);
  }

  fs::path root_;
  runner::PathGuard guard_;
};

TEST_F(AcpDispatchTest, AReadIsAnsweredFromTheEditorForTheFileTheGuardOpened) {
  const std::string editor = "line 1\nline 2 unsaved\nline 3\n";
  std::vector<std::string> asked;
  AcpReadTextFn readText = [&](const std::string& path, const base::Context&) -> std::optional<std::string> {
    asked.push_back(path);
    return editor;
  };
  struct Case {
    Json input;
    std::string output;
    int64_t start, end;
  };
  const Case cases[] = {
      {Json{{"path", "src/main.py"}}, editor, 1, 4},
      {Json{{"file_path", "src/../src/main.py"}, {"offset", 2}}, "line 2 unsaved\nline 3\n", 2, 4},
      {Json{{"path", "src/main.py"}, {"offset", 2}, {"limit", 1}}, "line 2 unsaved", 2, 2},
      {Json{{"path", "src/main.py"}, {"offset", 0}, {"limit", 0}}, editor, 1, 4},
  };
  const std::string real = fs::canonical(root_ / "ws" / "src" / "main.py").string();
  for (const Case& c : cases) {
    asked.clear();
    auto r = Run(AcpDispatcher(nullptr, readText), "Read", c.input);
    EXPECT_TRUE(r.ok) << c.input;
    EXPECT_EQ(r.output, c.output) << c.input;
    EXPECT_EQ(asked, std::vector<std::string>{real}) << "asked by the resolved path: " << c.input;
    EXPECT_EQ(r.sha256, base::Sha256Hex(editor));
    EXPECT_EQ(r.data["start_line"], c.start);
    EXPECT_EQ(r.data["end_line"], c.end);
    EXPECT_EQ(r.data["total_lines"], 4);
    EXPECT_EQ(r.data["source"], "editor");
  }
}

TEST_F(AcpDispatchTest, TheDiskAnswersWhenTheEditorCannotOrTheGuardRefuses) {
  struct Case {
    Json input;
    std::optional<std::string> editor;  // what the editor would say
    bool asked;                         // the editor was asked at all
    bool ok;
    std::string output;  // of the Read tool, from the disk
  };
  const Case cases[] = {
      {Json{{"path", "src/main.py"}}, std::nullopt, true, true, "on disk\n"},
      {Json{{"path", "src/main.py"}, {"offset", 9}}, "one line", true, true, ""},
      {Json{{"path", "src/main.py"}}, std::string(kEditorReadMaxBytes + 1, 'x'), true, true, "on disk\n"},
      {Json{{"path", (root_ / "outside.txt").string()}}, "leaked", false, false, ""},
      {Json{{"path", "../outside.txt"}}, "leaked", false, false, ""},
      {Json{{"path", "src/missing.py"}}, "unsaved new file", false, false, ""},
      {Json{{"path", "src"}}, "a folder", false, false, ""},
      {Json::object(), "no path", false, false, ""},
  };
  for (const Case& c : cases) {
    bool asked = false;
    AcpReadTextFn readText = [&](const std::string&, const base::Context&) {
      asked = true;
      return c.editor;
    };
    auto r = Run(AcpDispatcher(nullptr, readText), "Read", c.input);
    EXPECT_EQ(asked, c.asked) << c.input;
    EXPECT_EQ(r.ok, c.ok) << c.input;
    if (c.ok) {
      EXPECT_EQ(r.output, c.output) << c.input;
    }
    EXPECT_FALSE(r.data.is_object() && r.data.contains("source")) << c.input;
  }
}

TEST_F(AcpDispatchTest, ACommandsOutputReachesTheGatewayAndTheAdapter) {
  std::mutex mu;
  std::vector<std::string> toAdapter;
  std::vector<std::string> toGateway;
  AcpOutputFn output = [&](const std::string& callId, const std::string& chunk) {
    std::lock_guard lock(mu);
    toAdapter.push_back(callId + ":" + chunk);
  };
  protocol::ToolExecutePayload payload;
  payload.callId = "b1";
  payload.tool = "Bash";
  payload.input = Json{{"command", "echo hi"}};
  runner::ToolCall call{.guard = guard_,
                        .onChunk =
                            [&](const std::string&, const std::string& chunk) {
                              std::lock_guard lock(mu);
                              toGateway.push_back(chunk);
                            },
                        .payload = payload};
  auto r = AcpDispatcher(output, nullptr)(call);
  EXPECT_TRUE(r.ok) << r.output;
  std::lock_guard lock(mu);
  EXPECT_EQ(toGateway, std::vector<std::string>{"hi\n"});
  EXPECT_EQ(toAdapter, std::vector<std::string>{"b1:hi\n"});
}

}  // namespace
}  // namespace zu::cmd
