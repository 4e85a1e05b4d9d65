#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "runner/tools/bash_output.h"
#include "runner/tools/shell.h"
#include "runner/tools/stream_capture.h"
#include "tool_fixture.h"

namespace zu::runner {
namespace {

using testing::ToolTest;

// Collects every chunk a command streams, from whichever copying thread sends it.
struct Chunks {
  std::mutex mu;
  std::string out, err;
  size_t calls = 0;
  ChunkCallback Callback() {
    return [this](const std::string& stream, const std::string& chunk) {
      std::lock_guard<std::mutex> lock(mu);
      (stream == "stdout" ? out : err) += chunk;
      ++calls;
    };
  }
};

// Whether a process is gone: no such process, or a zombie nobody has reaped yet.
bool ProcessGone(pid_t pid) {
  if (::kill(pid, 0) != 0) return errno == ESRCH;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(stat, line);
  size_t paren = line.rfind(')');
  return paren == std::string::npos || (paren + 2 < line.size() && line[paren + 2] == 'Z');
}

bool AllGoneWithin(const std::vector<pid_t>& pids, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    bool gone = true;
    for (pid_t p : pids) gone = gone && ProcessGone(p);
    if (gone) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::vector<pid_t> ReadPids(const std::string& dir, std::initializer_list<const char*> names) {
  std::vector<pid_t> pids;
  for (const char* n : names) {
    std::ifstream f(dir + "/" + n);
    pid_t p = 0;
    f >> p;
    if (p > 0) pids.push_back(p);
  }
  return pids;
}

// A command that starts a background child and a grandchild (in a sub-shell), records
// their process ids, says "ready" and then waits for ever.
const char* kTreeCommand =
    "sleep 1000 & echo $! > p1; sh -c 'sleep 1000 & echo $! > p2; wait' & echo $! > p3; "
    "while [ ! -s p2 ]; do sleep 0.01; done; echo ready; wait";

TEST_F(ToolTest, BashResults) {
  std::filesystem::create_directories(ws_ + "/sub");
  struct {
    const char* name;
    base::Json input;
    bool ok;
    std::string output;
    int exitCode;
    std::string message;
  } cases[] = {
      {"stderr on its own line", {{"command", "printf a; printf b >&2"}}, true, "a\nb", 0, ""},
      {"newline not doubled", {{"command", "echo a; echo b >&2"}}, true, "a\nb\n", 0, ""},
      {"only stderr", {{"command", "printf b >&2"}}, true, "b", 0, ""},
      {"no output", {{"command", "true"}}, true, "", 0, ""},
      {"exit code 3", {{"command", "echo out; exit 3"}}, false, "out\n", 3, "command exited with code 3"},
      {"killed by a signal", {{"command", "kill -9 $$"}}, false, "", -1, "command exited with code -1"},
      {"stdin at end of input", {{"command", "cat; echo done"}, {"timeout_ms", 20000}}, true, "done\n", 0, ""},
      {"workspace is the directory", {{"command", "pwd"}}, true, ws_ + "\n", 0, ""},
      {"cwd inside", {{"command", "pwd"}, {"cwd", "sub"}}, true, ws_ + "/sub\n", 0, ""},
      {"command is one argument", {{"command", "set -- x y; echo \"$# $0\" | cut -c1"}}, true, "2\n", 0, ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Run(ExecBash, "Bash", c.input);
    EXPECT_EQ(r.ok, c.ok) << (r.error ? r.error->message : "");
    EXPECT_EQ(r.tool, "Bash");
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.data, (base::Json{{"exit_code", c.exitCode}}));
    EXPECT_GE(r.durationMs, testing::kStartAgo.count());
    if (c.ok) {
      EXPECT_FALSE(r.error.has_value());
    } else {
      ASSERT_TRUE(r.error.has_value());
      EXPECT_EQ(r.error->code, "EXECUTION_ERROR");
      EXPECT_EQ(r.error->message, c.message);
    }
  }
}

TEST_F(ToolTest, BashRefusals) {
  Put("file.txt", "x");
  struct {
    const char* name;
    base::Json input;
    std::string code, message;
    bool timed;
  } cases[] = {
      {"no command", {{"cwd", "."}}, "INVALID_ARGS", "missing command", false},
      {"empty command", {{"command", ""}}, "INVALID_ARGS", "missing command", false},
      {"missing cwd",
       {{"command", "true"}, {"cwd", "nope"}},
       "NOT_FOUND",
       "chdir " + ws_ + "/nope: no such file or directory",
       true},
      {"cwd a file",
       {{"command", "true"}, {"cwd", "file.txt"}},
       "EXECUTION_ERROR",
       "chdir " + ws_ + "/file.txt: not a directory",
       true},
      {"cwd outside",
       {{"command", "true"}, {"cwd", "/"}},
       "PATH_OUT_OF_BOUNDS",
       "path \"/\" resolves outside workspace root " + base::Quote(ws_),
       true},
      {"cwd in credentials",
       {{"command", "true"}, {"cwd", "~/.ssh"}},
       "DENIED",
       "access to sensitive path " + base::Quote(sandbox_.Home() + "/.ssh") + " is denied",
       true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Run(ExecBash, "Bash", c.input);
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, c.code);
    EXPECT_EQ(r.error->message, c.message);
    EXPECT_EQ(r.durationMs > 0, c.timed);
    EXPECT_TRUE(r.data.is_null());
  }
}

TEST_F(ToolTest, BashEnvironmentIsCleaned) {
  sandbox_.Set("vost_x", "secret1");
  sandbox_.Set("ANTHROPIC_API_KEY", "secret2");
  sandbox_.Set("Zu_Token", "secret3");
  sandbox_.Set("claude_code_oauth", "secret4");
  sandbox_.Set("DREL_HOME", "secret5");
  sandbox_.Set("MY_VOST_X", "kept");
  sandbox_.Set("GITHUB_TOKEN", "secret6");
  sandbox_.Set("AWS_SECRET_ACCESS_KEY", "secret7");
  sandbox_.Set("SSH_AUTH_SOCK", "/run/secret8");
  sandbox_.Set("MONKEY", "kept");
  auto r = Run(ExecBash, "Bash", {{"command", "env"}});
  ASSERT_TRUE(r.ok);
  std::set<std::string> names;
  std::istringstream lines(r.output);
  for (std::string line; std::getline(lines, line);) names.insert(line.substr(0, line.find('=')));
  for (const char* hidden : {"vost_x", "ANTHROPIC_API_KEY", "Zu_Token", "claude_code_oauth", "DREL_HOME",
                             "GITHUB_TOKEN", "AWS_SECRET_ACCESS_KEY", "SSH_AUTH_SOCK"}) {
    EXPECT_EQ(names.count(hidden), 0u) << hidden;
  }
  EXPECT_EQ(names.count("PATH"), 1u);
  EXPECT_EQ(names.count("MY_VOST_X"), 1u);
  EXPECT_EQ(names.count("MONKEY"), 1u);
  EXPECT_EQ(r.output.find("secret"), std::string::npos);
}

TEST(WithheldFromCommands, Table) {
  const std::vector<std::string> allow = {"npm_token", "SSH_AUTH_SOCK", "ZU_HOME"};
  const struct {
    const char* name;
    bool withheld;
  } cases[] = {
      {"GITHUB_TOKEN", true},
      {"gh_token", true},
      {"AWS_SECRET_ACCESS_KEY", true},
      {"STRIPE_KEY", true},
      {"DB_PASSWORD", true},
      {"MYSQL_PWD", false},
      {"PGPASSWD", true},
      {"GOOGLE_APPLICATION_CREDENTIALS", true},
      {"DISPLAY", true},
      {"WAYLAND_DISPLAY", true},
      {"XAUTHORITY", true},
      {"DBUS_SESSION_BUS_ADDRESS", true},
      {"GPG_AGENT_INFO", true},
      {"MONKEY", false},
      {"KEYBOARD", false},
      {"PATH", false},
      {"HOME", false},
      {"LANG", false},
      // The allow list lets the user's choices through, in any letter case; zu's own never.
      {"NPM_TOKEN", false},
      {"SSH_AUTH_SOCK", false},
      {"ZU_HOME", true},
  };
  for (const auto& c : cases) EXPECT_EQ(WithheldFromCommands(c.name, allow), c.withheld) << c.name;
  EXPECT_TRUE(WithheldFromCommands("SSH_AUTH_SOCK", {}));
}

TEST_F(ToolTest, BashMebibyteIsStreamedAndCutInTheMiddle) {
  // 65536 lines of 16 bytes: the byte at any offset is known.
  Chunks chunks;
  auto r = Run(ExecBash, "Bash", {{"command", "yes 0123456789abcde | head -c 1048576"}}, "",
               base::Context::Background(), chunks.Callback());
  ASSERT_TRUE(r.ok) << r.error->message;
  std::string stream;
  for (int i = 0; i < 65536; ++i) stream += "0123456789abcde\n";
  EXPECT_EQ(chunks.out, stream.substr(0, 524288));
  EXPECT_TRUE(chunks.err.empty());
  std::string want = stream.substr(0, 131072) + "\n... [output truncated] ...\n" + stream.substr(393216, 131072);
  EXPECT_EQ(r.output, want);
}

TEST_F(ToolTest, BashTimeouts) {
  struct {
    const char* name;
    base::Json input;
    int64_t payloadTimeout;
    std::string message;
    std::string output;
  } cases[] = {
      {"input time-out 0 is already over",
       {{"command", "sleep 30"}, {"timeout_ms", 0}},
       0,
       "command timed out after 0ms",
       ""},
      {"input time-out",
       {{"command", "echo before; sleep 30"}, {"timeout_ms", 300}},
       0,
       "command timed out after 300ms",
       "before\n"},
      {"payload time-out wins",
       {{"command", "sleep 30"}, {"timeout_ms", 60000}},
       200,
       "command timed out after 200ms",
       ""},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    protocol::ToolExecutePayload call;
    call.callId = "t";
    call.tool = "Bash";
    call.input = c.input;
    call.timeoutMs = c.payloadTimeout;
    auto begin = std::chrono::steady_clock::now();
    auto r = ExecBash(ToolCall{.guard = guard_, .start = begin, .payload = call});
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    EXPECT_FALSE(r.ok);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, "TIMEOUT");
    EXPECT_EQ(r.error->message, c.message);
    EXPECT_EQ(r.output, c.output);
    EXPECT_TRUE(r.data.is_null());
  }
}

TEST_F(ToolTest, BashTimeoutKillsTheWholeTree) {
  auto r = Run(ExecBash, "Bash", {{"command", kTreeCommand}, {"timeout_ms", 1500}});
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->code, "TIMEOUT");
  EXPECT_EQ(r.output, "ready\n");
  std::vector<pid_t> pids = ReadPids(ws_, {"p1", "p2", "p3"});
  ASSERT_EQ(pids.size(), 3u);
  EXPECT_TRUE(AllGoneWithin(pids, std::chrono::seconds(5)));
}

TEST_F(ToolTest, BashCancelAnswersWithOutputSoFar) {
  base::Context ctx = base::Context::Background().WithCancel();
  Chunks chunks;
  std::atomic<bool> cancelled{false};
  ChunkCallback onChunk = [&](const std::string& stream, const std::string& chunk) {
    chunks.Callback()(stream, chunk);
    // The command has started its tree; cancel as the runner's "tool_cancel" would.
    if (chunk.find("ready") != std::string::npos && !cancelled.exchange(true)) ctx.Cancel();
  };
  auto r = Run(ExecBash, "Bash", {{"command", kTreeCommand}}, "", ctx, onChunk);
  EXPECT_TRUE(cancelled.load());
  EXPECT_FALSE(r.ok);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->code, "EXECUTION_ERROR");
  EXPECT_EQ(r.error->message, "command cancelled");
  EXPECT_EQ(r.output, "ready\n");
  EXPECT_TRUE(r.data.is_null());
  std::vector<pid_t> pids = ReadPids(ws_, {"p1", "p2", "p3"});
  ASSERT_EQ(pids.size(), 3u);
  EXPECT_TRUE(AllGoneWithin(pids, std::chrono::seconds(5)));
}

TEST_F(ToolTest, BashCancelledBeforeStart) {
  base::Context ctx = base::Context::Background().WithCancel();
  ctx.Cancel();
  auto r = Run(ExecBash, "Bash", {{"command", "sleep 30"}}, "", ctx);
  ASSERT_TRUE(r.error.has_value());
  EXPECT_EQ(r.error->message, "command cancelled");
}

TEST_F(ToolTest, BashDescriptorsDoNotLeak) {
  // A descriptor opened elsewhere in the runner without close-on-exec.
  int fd = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::dup2(fd, 200), 200);
  ::close(fd);
  auto r = Run(ExecBash, "Bash",
               {{"command", "for f in 3 4 5 6 7 8 9 200; do [ -e /proc/$$/fd/$f ] && echo leak $f; done; true"}});
  ::close(200);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.output, "");
}

TEST_F(ToolTest, BashCallsRunSideBySide) {
  // Each command waits until all have started, so calls run one after another would
  // time out instead of answering.
  constexpr int kCalls = 4;
  std::vector<protocol::ToolResultPayload> results(kCalls);
  std::vector<std::thread> threads;
  for (int i = 0; i < kCalls; ++i) {
    threads.emplace_back([&, i] {
      protocol::ToolExecutePayload call;
      call.callId = "c" + std::to_string(i);
      call.tool = "Bash";
      call.input = {{"command", "touch started." + std::to_string(i) +
                                    "; until [ $(ls started.* | wc -l) -ge 4 ]; do sleep 0.01; done; echo " +
                                    std::to_string(i) + "; echo e >&2"},
                    {"timeout_ms", 20000}};
      results[i] = ExecBash(
          ToolCall{.guard = guard_, .onChunk = [](const std::string&, const std::string&) {}, .payload = call});
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_TRUE(results[i].ok) << (results[i].error ? results[i].error->message : "");
    EXPECT_EQ(results[i].callId, "c" + std::to_string(i));
    EXPECT_EQ(results[i].output, std::to_string(i) + "\ne\n");
  }
}

TEST(StreamCapture, LimitsTable) {
  struct {
    const char* name;
    int64_t maxBuf, maxStream;
    std::vector<std::string> writes;
    std::string kept;
    std::vector<std::string> streamed;
  } cases[] = {
      {"both limits", 4, 3, {"ab", "cde", "", "f"}, "abcd", {"ab", "c"}},
      {"exact fill", 5, 5, {"abcde", "f"}, "abcde", {"abcde"}},
      {"no limits", 0, -1, {"ab", "cde"}, "abcde", {"ab", "cde"}},
      {"nothing streamed past the limit", 10, 2, {"abc", "d"}, "abcd", {"ab"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> got;
    StreamCapture cap("stdout", c.maxBuf, c.maxStream, [&](const std::string& stream, const std::string& chunk) {
      EXPECT_EQ(stream, "stdout");
      got.push_back(chunk);
    });
    for (const auto& w : c.writes) cap.Write(w);
    EXPECT_EQ(cap.Bytes(), c.kept);
    EXPECT_EQ(got, c.streamed);
  }
  StreamCapture silent("stderr", 2, 2, nullptr);
  silent.Write("abc");
  EXPECT_EQ(silent.Bytes(), "ab");
  EXPECT_EQ(silent.Streamed(), 0);
  // A callback that throws loses its chunk but not the capture.
  StreamCapture throwing("stdout", 0, 0, [](const std::string&, const std::string&) { throw std::runtime_error("x"); });
  throwing.Write("abc");
  EXPECT_EQ(throwing.Bytes(), "abc");
}

TEST(BashOutput, JoinAndTruncate) {
  EXPECT_EQ(JoinOutput("a", "b"), "a\nb");
  EXPECT_EQ(JoinOutput("a\n", "b"), "a\nb");
  EXPECT_EQ(JoinOutput("", "b"), "b");
  EXPECT_EQ(JoinOutput("a", ""), "a");
  std::string exact(262144, 'x');
  EXPECT_EQ(TruncateMiddle(exact), exact);
  std::string over = std::string(131072, 'a') + "M" + std::string(131072, 'z');
  EXPECT_EQ(TruncateMiddle(over),
            std::string(131072, 'a') + "\n... [output truncated] ...\n" + std::string(131072, 'z'));
}

}  // namespace
}  // namespace zu::runner
