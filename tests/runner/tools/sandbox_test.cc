#include "runner/tools/sandbox.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/fs.h"
#include "base/unique_fd.h"
#include "runner/core/runner.h"
#include "runner/tools/shell.h"
#include "runner/tools/tools.h"
#include "support/env_sandbox.h"

namespace zu::runner {
namespace {

namespace fs = std::filesystem;

// Not under /tmp: the sandbox puts an empty /tmp over it, which would hide this home and
// make every "is it hidden" check pass for the wrong reason.
std::string MakeRoot() {
  char tmpl[] = "/var/tmp/zu-sandbox-test-XXXXXX";
  const char* made = ::mkdtemp(tmpl);
  return made != nullptr ? made : "";
}

bool ExistsOnHost(const std::string& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Whether a process whose command line contains `marker` is alive (zombies do not count).
bool ProcessWithMarker(const std::string& marker) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream cmdline(e.path() / "cmdline");
    std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
    if (text.find(marker) == std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string line;
    std::getline(stat, line);
    size_t paren = line.rfind(')');
    if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z') continue;
    return true;
  }
  return false;
}

bool MarkerGoneWithin(const std::string& marker, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (ProcessWithMarker(marker)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = MakeRoot();
    ASSERT_FALSE(root_.empty());
    home_ = root_ + "/home";
    ws_ = root_ + "/ws";
    fs::create_directories(ws_);
    zu::testing::EnvSandbox::WriteFile(home_ + "/.ssh/id_rsa", "-----BEGIN PRIVATE KEY-----\n");
    zu::testing::EnvSandbox::WriteFile(home_ + "/.netrc", "machine x password hunter2\n");
    fs::create_directories(home_ + "/.cache");
    env_.Set("HOME", home_);
    auto g = NewPathGuard(ws_, home_);
    ASSERT_TRUE(g.has_value());
    guard_ = *g;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  // A probed sandbox that confines, or the test is skipped when bubblewrap is not installed.
  // Installed but not working is a failure: that is what the probe exists to find.
  Sandbox Confining(bool network = true) {
    SandboxSettings settings;
    settings.mode = SandboxMode::kStrict;
    settings.network = network;
    Sandbox s = Sandbox::Probe(settings);
    EXPECT_TRUE(s.Confines()) << s.Unavailable();
    return s;
  }
  bool HaveBwrap() const { return !FindInPath("bwrap").empty(); }

  protocol::ToolResultPayload Bash(const Sandbox* sandbox, base::Json input,
                                   const base::Context& ctx = base::Context::Background(),
                                   const ChunkCallback& onChunk = nullptr) {
    protocol::ToolExecutePayload call;
    call.callId = "call-1";
    call.tool = "Bash";
    call.input = std::move(input);
    return ExecBash(ToolCall{.guard = guard_, .ctx = ctx, .onChunk = onChunk, .payload = call, .sandbox = sandbox});
  }

  zu::testing::EnvSandbox env_;
  std::string root_, home_, ws_;
  PathGuard guard_;
};

#define SKIP_WITHOUT_BWRAP() \
  if (!HaveBwrap()) GTEST_SKIP() << "bubblewrap (bwrap) is not installed"

TEST_F(SandboxTest, ConfinesTheFileSystem) {
  SKIP_WITHOUT_BWRAP();
  const Sandbox sandbox = Confining();
  ASSERT_TRUE(sandbox.Confines());
  env_.Set("ZU_TEST_SECRET", "s3cret");
  struct {
    const char* name;
    std::string command;
    bool ok;
    std::string output;  // exact, or a piece of it when `contains`
    bool contains;
  } cases[] = {
      {"credential directory hidden", "cat ~/.ssh/id_rsa", false, "No such file or directory", true},
      {"credential file emptied", "cat ~/.netrc", true, "", false},
      {"hidden directory read-only", "echo x > ~/.ssh/new", false, "Read-only file system", true},
      {"home read-only", "echo x > ~/outside.txt", false, "Read-only file system", true},
      {"no remounting it writable", "mount -o remount,rw / 2>/dev/null; echo x > ~/outside.txt", false,
       "Read-only file system", true},
      {"root read-only", "echo x > /" + root_.substr(1) + "/outside.txt", false, "Read-only file system", true},
      {"workspace writable", "echo x > f.txt && cat f.txt", true, "x\n", false},
      {"cache writable", "echo x > ~/.cache/x && cat ~/.cache/x", true, "x\n", false},
      {"private /tmp", "echo x > /tmp/zu-sandbox-test-private && cat /tmp/zu-sandbox-test-private", true, "x\n", false},
      {"git commit in the workspace",
       "git init -q && echo a > a && git add a && git -c user.name=t -c user.email=t@example.com commit -q -m first "
       "&& git log --format=%s",
       true, "first\n", false},
      {"environment still filtered", "echo ${ZU_TEST_SECRET:-none}", true, "none\n", false},
      {"exit code kept", "echo out; exit 3", false, "out\n", false},
      {"working directory is the workspace", "pwd", true, ws_ + "\n", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Bash(&sandbox, {{"command", c.command}});
    EXPECT_EQ(r.ok, c.ok) << r.output;
    if (c.contains) {
      EXPECT_NE(r.output.find(c.output), std::string::npos) << r.output;
    } else {
      EXPECT_EQ(r.output, c.output);
    }
    EXPECT_EQ(r.output.find("PRIVATE KEY"), std::string::npos);
    EXPECT_EQ(r.output.find("hunter2"), std::string::npos);
  }
  // bubblewrap passes a signal's end on as 128+N, as a shell does; unconfined the tool says -1.
  auto killed = Bash(&sandbox, {{"command", "kill -9 $$"}});
  EXPECT_FALSE(killed.ok);
  EXPECT_EQ(killed.data, (base::Json{{"exit_code", 137}}));

  // What the commands wrote landed where they were allowed to write, and nowhere else.
  EXPECT_EQ(base::ReadFile(ws_ + "/f.txt").value_or(""), "x\n");
  EXPECT_EQ(base::ReadFile(home_ + "/.cache/x").value_or(""), "x\n");
  EXPECT_TRUE(ExistsOnHost(ws_ + "/.git/HEAD"));
  EXPECT_FALSE(ExistsOnHost(home_ + "/outside.txt"));
  EXPECT_FALSE(ExistsOnHost(root_ + "/outside.txt"));
  EXPECT_FALSE(ExistsOnHost(home_ + "/.ssh/new"));
  EXPECT_FALSE(ExistsOnHost("/tmp/zu-sandbox-test-private"));
  EXPECT_EQ(base::ReadFile(home_ + "/.ssh/id_rsa").value_or(""), "-----BEGIN PRIVATE KEY-----\n");
}

TEST_F(SandboxTest, WritablePlacesComeFromTheSetting) {
  SKIP_WITHOUT_BWRAP();
  fs::create_directories(home_ + "/extra");
  SandboxSettings settings;
  settings.mode = SandboxMode::kStrict;
  settings.writable = std::vector<std::string>{"~/extra", "~/missing", "relative"};
  const Sandbox sandbox = Sandbox::Probe(settings);
  ASSERT_TRUE(sandbox.Confines()) << sandbox.Unavailable();
  struct {
    const char* name;
    std::string command;
    bool ok;
  } cases[] = {
      {"named place writable", "echo x > ~/extra/y", true},
      {"default cache no longer writable", "echo x > ~/.cache/y", false},
      {"missing place left alone", "ls ~/missing", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Bash(&sandbox, {{"command", c.command}});
    EXPECT_EQ(r.ok, c.ok) << r.output;
  }
  EXPECT_TRUE(ExistsOnHost(home_ + "/extra/y"));
  EXPECT_FALSE(ExistsOnHost(home_ + "/.cache/y"));
}

TEST_F(SandboxTest, NetworkSetting) {
  SKIP_WITHOUT_BWRAP();
  base::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  ASSERT_TRUE(listener.Get() >= 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener.Get(), 8), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const std::string command =
      "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(ntohs(addr.sin_port)) + " && echo connected";
  for (bool network : {true, false}) {
    SCOPED_TRACE(network ? "network on" : "network off");
    const Sandbox sandbox = Confining(network);
    auto r = Bash(&sandbox, {{"command", command}});
    EXPECT_EQ(r.ok, network) << r.output;
    EXPECT_EQ(r.output.find("connected") != std::string::npos, network) << r.output;
  }
}

// A command that starts a background sleep and a sub-shell with one of its own, says
// "ready" and waits; the sleeps carry a marker to find them among the host's processes.
std::string TreeCommand(const std::string& marker) {
  return "sleep " + marker + " & sh -c 'sleep " + marker + " & wait' & echo ready; wait";
}

TEST_F(SandboxTest, TimeoutAndCancelEndTheTreeAsWithoutSandbox) {
  SKIP_WITHOUT_BWRAP();
  const Sandbox sandbox = Confining();
  ASSERT_TRUE(sandbox.Confines());
  int n = 0;
  for (bool cancel : {false, true}) {
    for (const Sandbox* s : {static_cast<const Sandbox*>(nullptr), &sandbox}) {
      SCOPED_TRACE(std::string(cancel ? "cancel" : "time-out") + (s ? ", sandboxed" : ", unconfined"));
      // Fractional seconds nobody else sleeps for.
      const std::string marker = "4321.0" + std::to_string(::getpid()) + std::to_string(++n);
      base::Context ctx = base::Context::Background().WithCancel();
      std::atomic<bool> cancelled{false};
      ChunkCallback onChunk = [&](const std::string&, const std::string& chunk) {
        if (cancel && chunk.find("ready") != std::string::npos && !cancelled.exchange(true)) {
          // Give the sub-shell a moment to start its sleep, then cancel as "tool_cancel" does.
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          ctx.Cancel();
        }
      };
      base::Json input = {{"command", TreeCommand(marker)}};
      if (!cancel) input["timeout_ms"] = 1000;
      auto r = Bash(s, input, ctx, onChunk);
      ASSERT_TRUE(r.error.has_value());
      EXPECT_EQ(r.error->code, cancel ? "EXECUTION_ERROR" : "TIMEOUT");
      EXPECT_EQ(r.error->message, cancel ? "command cancelled" : "command timed out after 1000ms");
      EXPECT_EQ(r.output, "ready\n");
      EXPECT_TRUE(r.data.is_null());
      EXPECT_TRUE(MarkerGoneWithin(marker, std::chrono::seconds(5)));
    }
  }
}

TEST_F(SandboxTest, WithoutBubblewrap) {
  // An empty search path: no bwrap, and the shell falls back to /bin/sh.
  fs::create_directories(root_ + "/empty-bin");
  env_.Set("PATH", root_ + "/empty-bin");
  struct {
    SandboxMode mode;
    bool refuses;
    bool warns;
  } cases[] = {
      {SandboxMode::kStrict, true, false},
      {SandboxMode::kAuto, false, true},
      {SandboxMode::kOff, false, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    const Sandbox sandbox = Sandbox::Probe({.mode = c.mode});
    EXPECT_FALSE(sandbox.Confines());
    EXPECT_EQ(sandbox.RefusesCommands(), c.refuses);
    EXPECT_EQ(!sandbox.Warning().empty(), c.warns) << sandbox.Warning();
    for (int call = 0; call < 2; ++call) {
      fs::remove(ws_ + "/ran");
      auto r = Bash(&sandbox, {{"command", "echo ran > ran"}});
      EXPECT_EQ(r.ok, !c.refuses);
      EXPECT_EQ(ExistsOnHost(ws_ + "/ran"), !c.refuses);
      if (c.refuses) {
        ASSERT_TRUE(r.error.has_value());
        EXPECT_EQ(r.error->code, "EXECUTION_ERROR");
        EXPECT_EQ(r.error->message,
                  "sandbox required (strict) but unavailable: bwrap not found in PATH; command not run");
      }
    }
  }
}

TEST_F(SandboxTest, RunnerWarnsOncePerSessionInAutoMode) {
  fs::create_directories(root_ + "/empty-bin");
  env_.Set("PATH", root_ + "/empty-bin");
  struct {
    SandboxMode mode;
    std::vector<std::string> warnings;
  } cases[] = {
      {SandboxMode::kAuto, {"警告：沙箱不可用（bwrap not found in PATH），本次会话的 Bash 命令不在沙箱中运行。\n"}},
      {SandboxMode::kStrict, {}},
      {SandboxMode::kOff, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    std::vector<std::string> warnings;
    Options opts;
    opts.workspaceRoot = ws_;
    opts.backupDir = root_ + "/backups";
    opts.sandbox.mode = c.mode;
    opts.warn = [&](const std::string& line) { warnings.push_back(line); };
    auto r = New(std::move(opts));
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(warnings, c.warnings);
    EXPECT_EQ((*r)->CommandSandbox().Mode(), c.mode);
  }
}

TEST(SandboxMode, Parse) {
  EXPECT_EQ(ParseSandboxMode("auto"), SandboxMode::kAuto);
  EXPECT_EQ(ParseSandboxMode("strict"), SandboxMode::kStrict);
  EXPECT_EQ(ParseSandboxMode("off"), SandboxMode::kOff);
  for (const char* bad : {"", "Auto", "on", "strict "}) EXPECT_EQ(ParseSandboxMode(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace zu::runner
