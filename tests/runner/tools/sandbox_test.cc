#include "runner/tools/sandbox.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include "base/env.h"
#include "base/fs.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "runner/core/runner.h"
#include "runner/tools/shell.h"
#include "runner/tools/socket_fence_posix.h"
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

// A file under /proc/PID, or "" once the process is gone: it may end between the directory
// listing and the read, and then the read fails with "No such process".
std::string ProcText(const std::string& pid, const char* file) {
  return base::ReadFile("/proc/" + pid + "/" + file).value_or("");
}

// Whether a process whose command line contains `marker` is alive (zombies do not count).
bool ProcessWithMarker(const std::string& marker) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (ProcText(name, "cmdline").find(marker) == std::string::npos) continue;
    const std::string line = ProcText(name, "stat");
    if (line.empty()) continue;  // gone meanwhile
    size_t paren = line.rfind(')');
    if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z') continue;
    return true;
  }
  return false;
}

pid_t ParentOf(pid_t pid) {
  const std::string line = ProcText(std::to_string(pid), "stat");
  const size_t paren = line.rfind(')');
  if (paren == std::string::npos || paren + 4 >= line.size()) return 0;
  return static_cast<pid_t>(std::strtol(line.c_str() + paren + 4, nullptr, 10));
}

// Whether `pid` runs this binary as a sandbox host: the argument is argv[1] (bubblewrap's own
// command line names it too, further on).
bool RunsAsHost(pid_t pid) {
  const std::string text = ProcText(std::to_string(pid), "cmdline");
  const size_t end = text.find('\0');
  return end != std::string::npos && text.compare(end + 1, 18, "--zu-sandbox-host", 18) == 0;
}

// The sandbox hosts this test program started (other programs may run theirs meanwhile); not
// the per-command processes a host forks, which look the same.
std::vector<pid_t> OwnSandboxHosts() {
  std::vector<pid_t> hosts;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t host = static_cast<pid_t>(std::stol(name));
    if (!RunsAsHost(host) || RunsAsHost(ParentOf(host))) continue;
    for (pid_t p = ParentOf(host); p > 1; p = ParentOf(p)) {
      if (p == ::getpid()) {
        hosts.push_back(host);
        break;
      }
    }
  }
  return hosts;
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

  // A started sandbox that confines; callers skip the test when bubblewrap is not installed.
  // Installed but not working is a failure: that is what starting it finds out.
  Sandbox Confining(bool network = true) {
    SandboxSettings settings;
    settings.mode = SandboxMode::kStrict;
    settings.network = network;
    Sandbox s = Sandbox::Start(settings, guard_);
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
      {"caches read-only unless the user chose them", "echo x > ~/.cache/x", false, "Read-only file system", true},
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
  // A command's end is reported the same inside and outside, a signal's end included.
  for (const char* command : {"kill -9 $$", "kill -TERM $$", "exit 7"}) {
    SCOPED_TRACE(command);
    auto inside = Bash(&sandbox, {{"command", command}});
    auto outside = Bash(nullptr, {{"command", command}});
    EXPECT_FALSE(inside.ok);
    EXPECT_EQ(inside.data, outside.data);
    ASSERT_TRUE(inside.error.has_value() && outside.error.has_value());
    EXPECT_EQ(inside.error->message, outside.error->message);
  }

  // What the commands wrote landed where they were allowed to write, and nowhere else.
  EXPECT_EQ(base::ReadFile(ws_ + "/f.txt").value_or(""), "x\n");
  EXPECT_FALSE(ExistsOnHost(home_ + "/.cache/x"));
  EXPECT_TRUE(ExistsOnHost(ws_ + "/.git/HEAD"));
  EXPECT_FALSE(ExistsOnHost(home_ + "/outside.txt"));
  EXPECT_FALSE(ExistsOnHost(root_ + "/outside.txt"));
  EXPECT_FALSE(ExistsOnHost(home_ + "/.ssh/new"));
  EXPECT_FALSE(ExistsOnHost("/tmp/zu-sandbox-test-private"));
  EXPECT_EQ(base::ReadFile(home_ + "/.ssh/id_rsa").value_or(""), "-----BEGIN PRIVATE KEY-----\n");
}

// A listening Unix socket at `path` (abstract when it starts with a NUL), open while the
// returned descriptor lives.
base::UniqueFd ListenAt(const std::string& path) {
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (!fd || path.size() >= sizeof addr.sun_path) return {};
  std::copy(path.begin(), path.end(), addr.sun_path);
  // The exact length: an abstract name is every byte it is given, trailing NULs included.
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  if (::bind(fd.Get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(fd.Get(), 4) != 0) return {};
  return fd;
}

TEST_F(SandboxTest, ClosesTheDoorsAroundTheWorkspace) {
  SKIP_WITHOUT_BWRAP();
  const std::string runtime = root_ + "/runtime";
  fs::create_directories(runtime);
  base::UniqueFd agent = ListenAt(runtime + "/agent.sock");
  ASSERT_TRUE(agent);
  env_.Set("XDG_RUNTIME_DIR", runtime);
  // Under /run itself only where the test may make a folder there (as root).
  char runTmpl[] = "/run/zu-sandbox-test-XXXXXX";
  const char* runDir = ::mkdtemp(runTmpl);
  base::UniqueFd bus;
  if (runDir != nullptr) bus = ListenAt(std::string(runDir) + "/bus");
  // An abstract socket of the host (no file to hide) and a server on the loopback.
  const std::string abstractName = "zu-sandbox-test-" + std::to_string(::getpid());
  base::UniqueFd abstractListener = ListenAt(std::string(1, '\0') + abstractName);
  ASSERT_TRUE(abstractListener);
  base::UniqueFd loopback(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in loopbackAddr{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}, .sin_zero = {}};
  socklen_t loopbackLen = sizeof loopbackAddr;
  ASSERT_EQ(::bind(loopback.Get(), reinterpret_cast<sockaddr*>(&loopbackAddr), sizeof loopbackAddr), 0);
  ASSERT_EQ(::listen(loopback.Get(), 4), 0);
  ASSERT_EQ(::getsockname(loopback.Get(), reinterpret_cast<sockaddr*>(&loopbackAddr), &loopbackLen), 0);
  const std::string connect =
      "python3 -c 'import socket,sys\nfamily, where = sys.argv[1:]\n"
      "try:\n  s = socket.socket(getattr(socket, family))\n  s.connect(where.replace(\"@\", \"\\0\") if family == "
      "\"AF_UNIX\" else (\"127.0.0.1\", int(where)))\n"
      "  print(\"connected\")\nexcept OSError:\n  print(\"refused\")' ";
  env_.Set("SSH_AUTH_SOCK", runtime + "/agent.sock");
  env_.Set("GITHUB_TOKEN", "ghp_secret");
  env_.Set("NPM_TOKEN", "npm_allowed");
  zu::testing::EnvSandbox::WriteFile(home_ + "/.npmrc", "//registry/:_authToken=npm_secret\n");
  zu::testing::EnvSandbox::WriteFile(home_ + "/.bash_history", "export TOKEN=history_secret\n");
  zu::testing::EnvSandbox::WriteFile(home_ + "/private/notes", "private_secret\n");
  auto init = Bash(nullptr, {{"command", "git init -q && echo '[core]' >> .git/config"}});
  ASSERT_TRUE(init.ok) << init.output;

  SandboxSettings settings;
  settings.mode = SandboxMode::kStrict;
  settings.hidden = {"~/private"};
  settings.envAllow = {"NPM_TOKEN"};
  const Sandbox sandbox = Sandbox::Start(settings, guard_);
  ASSERT_TRUE(sandbox.Confines()) << sandbox.Unavailable();
  const std::string runSock = runDir != nullptr ? std::string(runDir) + "/bus" : runtime + "/agent.sock";
  struct {
    const char* name;
    std::string command;
    bool ok;
    std::string output;
  } cases[] = {
      {"runtime folder empty", "ls -A " + runtime + " | wc -l", true, "0\n"},
      {"socket under /run gone", "test -e " + runSock + " && echo there || echo gone", true, "gone\n"},
      {"the host's abstract socket unreachable", connect + "AF_UNIX @" + abstractName, true, "refused\n"},
      {"the loopback still reachable", connect + "AF_INET " + std::to_string(ntohs(loopbackAddr.sin_port)), true,
       "connected\n"},
      {"agent variable withheld", "echo ${SSH_AUTH_SOCK:-none} ${GITHUB_TOKEN:-none}", true, "none none\n"},
      {"allowed variable passed", "echo $NPM_TOKEN", true, "npm_allowed\n"},
      {"package credentials hidden", "cat ~/.npmrc ~/.bash_history", true, ""},
      {"the user's own hidden place", "ls -A ~/private | wc -l", true, "0\n"},
      {"hook not writable", "{ echo evil > .git/hooks/pre-commit; } 2>/dev/null || echo refused", true, "refused\n"},
      {"config not writable", "{ echo '[core] fsmonitor = evil' >> .git/config; } 2>/dev/null || echo refused", true,
       "refused\n"},
      {".git not moved aside", "mv .git .git-aside 2>/dev/null || echo refused", true, "refused\n"},
      {"hooks not moved aside", "mv .git/hooks .git/h2 2>/dev/null || echo refused", true, "refused\n"},
      {"git still commits",
       "echo a > a && git add a && git -c user.name=t -c user.email=t@example.com commit -q -m first && git log "
       "--format=%s",
       true, "first\n"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = Bash(&sandbox, {{"command", c.command}});
    EXPECT_EQ(r.ok, c.ok) << r.output;
    EXPECT_EQ(r.output, c.output);
    EXPECT_EQ(r.output.find("_secret"), std::string::npos);
  }
  EXPECT_FALSE(ExistsOnHost(ws_ + "/.git/hooks/pre-commit"));
  EXPECT_EQ(base::ReadFile(ws_ + "/.git/config").value_or("").find("evil"), std::string::npos);
  EXPECT_TRUE(ExistsOnHost(ws_ + "/.git/HEAD"));
  if (runDir != nullptr) {
    std::error_code ec;
    fs::remove_all(runDir, ec);
  }
}

TEST_F(SandboxTest, WritablePlacesComeFromTheSetting) {
  SKIP_WITHOUT_BWRAP();
  fs::create_directories(home_ + "/extra");
  SandboxSettings settings;
  settings.mode = SandboxMode::kStrict;
  settings.writable = std::vector<std::string>{"~/extra", "~/missing", "relative"};
  const Sandbox sandbox = Sandbox::Start(settings, guard_);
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

TEST_F(SandboxTest, CommandsSideBySideKeepToThemselves) {
  SKIP_WITHOUT_BWRAP();
  const Sandbox sandbox = Confining();
  ASSERT_TRUE(sandbox.Confines());
  // Several commands at once in the one sandbox, each with its own output and exit code,
  // while another one's tree is cancelled.
  constexpr int kCalls = 6;
  std::vector<protocol::ToolResultPayload> results(kCalls);
  std::vector<std::thread> calls;
  for (int i = 0; i < kCalls; ++i) {
    calls.emplace_back([&, i] {
      const std::string n = std::to_string(i);
      results[i] = Bash(&sandbox, {{"command", "sleep 1; echo out" + n + "; echo err" + n + " >&2; exit " + n}});
    });
  }
  const std::string marker = "4321.1" + std::to_string(::getpid());
  base::Context ctx = base::Context::Background().WithCancel();
  ChunkCallback onChunk = [&](const std::string&, const std::string& chunk) {
    if (chunk.find("ready") != std::string::npos) ctx.Cancel();
  };
  auto cancelled = Bash(&sandbox, {{"command", TreeCommand(marker)}}, ctx, onChunk);
  for (std::thread& t : calls) t.join();
  ASSERT_TRUE(cancelled.error.has_value());
  EXPECT_EQ(cancelled.error->message, "command cancelled");
  EXPECT_TRUE(MarkerGoneWithin(marker, std::chrono::seconds(5)));
  for (int i = 0; i < kCalls; ++i) {
    SCOPED_TRACE(i);
    const std::string n = std::to_string(i);
    EXPECT_EQ(results[i].ok, i == 0);
    EXPECT_EQ(results[i].output, "out" + n + "\nerr" + n + "\n");
    EXPECT_EQ(results[i].data, (base::Json{{"exit_code", i}}));
  }
}

// With the sandbox off as well as in it: a command's leftovers never outlive its call.
TEST_F(SandboxTest, DetachedChildrenEndWithTheirCommand) {
  std::vector<std::pair<std::string, Sandbox>> sandboxes;
  sandboxes.emplace_back("off", Sandbox::Start({.mode = SandboxMode::kOff}, guard_));
  if (HaveBwrap()) sandboxes.emplace_back("confined", Confining());
  // A child in a session of its own, and a daemon that double-forked away from its parent
  // with its output elsewhere: neither is in the command's process group any more.
  auto sessionChild = [](const std::string& marker) { return "setsid sleep " + marker + " & "; };
  auto daemon = [](const std::string& marker) {
    return "setsid sh -c 'sleep " + marker + " >/dev/null 2>&1 </dev/null &'; ";
  };
  struct {
    const char* name;
    bool withSessionChild;  // holds the output open, so only a cancel or a time-out ends it
    std::string tail;
    bool cancel;
    int64_t timeoutMs;
    bool ok;
  } cases[] = {
      {"cancel", true, "echo ready; wait", true, 0, false},
      {"time-out", true, "echo ready; wait", false, 1000, false},
      // What a finished command leaves behind ends with the call: nothing it started lives on
      // in the sandbox after it.
      {"finished", false, "sleep 0.3; echo ready", false, 0, true},
      // The command kills the process that would end its tree: the tree ends all the same.
      {"its host killed", true, "echo ready; kill -9 $PPID; wait", false, 0, false},
  };
  int n = 0;
  for (const auto& [label, sandbox] : sandboxes)
    for (auto& c : cases) {
      SCOPED_TRACE(label + ", " + c.name);
      const std::string marker = "4321.2" + std::to_string(::getpid()) + std::to_string(++n);
      const std::string command = (c.withSessionChild ? sessionChild(marker) : "") + daemon(marker) + c.tail;
      base::Context ctx = base::Context::Background().WithCancel();
      ChunkCallback onChunk = [&](const std::string&, const std::string& chunk) {
        if (c.cancel && chunk.find("ready") != std::string::npos) {
          std::this_thread::sleep_for(std::chrono::milliseconds(200));
          ctx.Cancel();
        }
      };
      base::Json input = {{"command", command}};
      if (c.timeoutMs > 0) input["timeout_ms"] = c.timeoutMs;
      auto r = Bash(&sandbox, input, ctx, onChunk);
      EXPECT_EQ(r.ok, c.ok) << r.output;
      EXPECT_EQ(r.output, "ready\n");
      EXPECT_TRUE(MarkerGoneWithin(marker, std::chrono::seconds(5)));
    }
}

TEST_F(SandboxTest, CredentialsMadeDuringTheSessionAreHiddenToo) {
  SKIP_WITHOUT_BWRAP();
  const Sandbox sandbox = Confining();
  ASSERT_TRUE(sandbox.Confines());
  auto first = Bash(&sandbox, {{"command", "ls -a ~"}});
  ASSERT_TRUE(first.ok) << first.output;
  ASSERT_EQ(first.output.find(".aws"), std::string::npos);
  // Made after the sandbox started, where no mount could cover it then.
  zu::testing::EnvSandbox::WriteFile(home_ + "/.aws/credentials", "aws_secret_access_key=hunter3\n");
  zu::testing::EnvSandbox::WriteFile(home_ + "/.git-credentials", "https://u:hunter4@example.com\n");
  auto r = Bash(&sandbox, {{"command", "cat ~/.aws/credentials; cat ~/.git-credentials; echo ran"}});
  EXPECT_NE(r.output.find("No such file or directory"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("hunter3"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("hunter4"), std::string::npos) << r.output;
  EXPECT_NE(r.output.find("ran\n"), std::string::npos) << r.output;
}

TEST_F(SandboxTest, HostDeathIsNoticed) {
  SKIP_WITHOUT_BWRAP();
  // A bubblewrap of our own, so that it can be taken away later.
  fs::create_directories(root_ + "/bin");
  fs::copy_file(FindInPath("bwrap"), root_ + "/bin/bwrap");
  env_.Set("PATH", root_ + "/bin:" + base::Getenv("PATH"));
  const Sandbox sandbox = Confining();
  ASSERT_TRUE(sandbox.Confines());
  const std::vector<pid_t> hosts = OwnSandboxHosts();
  ASSERT_EQ(hosts.size(), 1U);

  // The command running when the host dies ends with the sandbox, and its call returns.
  ChunkCallback killHost = [&](const std::string&, const std::string& chunk) {
    if (chunk.find("ready") != std::string::npos) ::kill(hosts[0], SIGKILL);
  };
  const auto began = std::chrono::steady_clock::now();
  auto inFlight = Bash(&sandbox, {{"command", "echo ready; sleep 30"}}, base::Context::Background(), killHost);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20));
  EXPECT_FALSE(inFlight.ok);
  EXPECT_EQ(inFlight.output, "ready\n");
  EXPECT_EQ(inFlight.data, (base::Json{{"exit_code", -1}}));

  // The next call starts the sandbox again, and it confines as before.
  auto next = Bash(&sandbox, {{"command", "cat ~/.ssh/id_rsa; echo x > ~/outside.txt; echo ran > ran"}});
  EXPECT_NE(next.output.find("No such file or directory"), std::string::npos) << next.output;
  EXPECT_NE(next.output.find("Read-only file system"), std::string::npos) << next.output;
  EXPECT_TRUE(ExistsOnHost(ws_ + "/ran"));
  const std::vector<pid_t> restarted = OwnSandboxHosts();
  ASSERT_EQ(restarted.size(), 1U);
  EXPECT_NE(restarted[0], hosts[0]);

  // When it cannot be started again, the call says so and runs nothing.
  fs::remove(root_ + "/bin/bwrap");
  ::kill(restarted[0], SIGKILL);
  fs::remove(ws_ + "/ran");
  auto refused = Bash(&sandbox, {{"command", "echo ran > ran"}});
  ASSERT_TRUE(refused.error.has_value());
  EXPECT_EQ(refused.error->code, "EXECUTION_ERROR");
  EXPECT_EQ(refused.error->message, "sandbox unavailable: bwrap does not start: fork/exec " + root_ +
                                        "/bin/bwrap: no such file or directory; command not run");
  EXPECT_FALSE(ExistsOnHost(ws_ + "/ran"));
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
    const Sandbox sandbox = Sandbox::Start({.mode = c.mode}, guard_);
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

// Whether a fresh Unix stream socket reaches `name` (abstract when it starts with a NUL).
bool Reaches(const std::string& name) {
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (!fd || name.size() >= sizeof addr.sun_path) return false;
  std::copy(name.begin(), name.end(), addr.sun_path);
  const auto len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  return ::connect(fd.Get(), reinterpret_cast<sockaddr*>(&addr), len) == 0;
}

// Runs `fence` and then `checks` in a child; the checks' failures come back as text.
std::string InFencedChild(base::Status (*fence)(), const std::function<std::string()>& checks) {
  std::array<int, 2> pipe = {-1, -1};
  if (::pipe(pipe.data()) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe[0]);
    const std::string faults = fence() ? checks() : "the fence failed";
    (void)!::write(pipe[1], faults.data(), faults.size());
    ::_exit(0);
  }
  ::close(pipe[1]);
  std::string faults;
  char buf[256];
  for (ssize_t n; (n = ::read(pipe[0], buf, sizeof buf)) > 0;) faults.append(buf, static_cast<size_t>(n));
  ::close(pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return faults;
}

TEST(SocketFence, EachFenceClosesWhatItSaysAndNoMore) {
  const std::string outside = std::string(1, '\0') + "zu-fence-test-" + std::to_string(::getpid());
  base::UniqueFd listener = ListenAt(outside);
  ASSERT_TRUE(listener);
  ASSERT_TRUE(Reaches(outside));
  char dirTmpl[] = "/tmp/zu-fence-test-XXXXXX";
  ASSERT_NE(::mkdtemp(dirTmpl), nullptr);
  const std::string dir = dirTmpl;
  auto fault = [](std::string& all, bool failed, const char* what) {
    if (failed) all += std::string(what) + "; ";
  };

  // The narrow fence: only the abstract sockets made outside are out of reach.
  const std::string scoped = InFencedChild(ScopeAbstractUnixSockets, [&] {
    std::string all;
    fault(all, Reaches(outside), "an abstract socket made outside answered");
    const std::string own = outside + "-own";
    base::UniqueFd ownListener = ListenAt(own);
    fault(all, !ownListener || !Reaches(own), "its own abstract socket did not answer");
    base::UniqueFd pathListener = ListenAt(dir + "/scoped");
    fault(all, !pathListener || !Reaches(dir + "/scoped"), "a socket at a path did not answer");
    return all;
  });
  if (scoped.find("the fence failed") == std::string::npos) {
    EXPECT_EQ(scoped, "");
  } else {
    // An older kernel: the wide fence below is what the sandbox uses there.
    std::cout << "[ NOTE     ] this kernel cannot scope abstract sockets; only the seccomp fence is checked\n";
  }

  // The wide fence: no Unix socket is made at all, and nothing else is lost.
  EXPECT_EQ(
      InFencedChild(
          RefuseUnixSockets,
          [&] {
            std::string all;
            errno = 0;
            fault(all, base::UniqueFd(::socket(AF_UNIX, SOCK_STREAM, 0)) || errno != EPERM, "a Unix socket was made");
            fault(all, Reaches(outside), "an abstract socket made outside answered");
            std::array<int, 2> pair = {-1, -1};
            fault(all, ::socketpair(AF_UNIX, SOCK_STREAM, 0, pair.data()) != 0, "a socket pair was refused");
            fault(all, !base::UniqueFd(::socket(AF_INET, SOCK_STREAM, 0)), "a TCP socket was refused");
            errno = 0;
            fault(all, ::syscall(__NR_io_uring_setup, 1, nullptr) != -1 || errno != ENOSYS, "io_uring was not refused");
            return all;
          }),
      "");

  // The sandbox's own choice is one of the two, and it holds.
  const auto chosen = []() -> base::Status {
    if (auto fence = FenceOffHostSockets(); !fence) return base::Fail(fence.error());
    return {};
  };
  EXPECT_EQ(InFencedChild(chosen, [&] { return Reaches(outside) ? std::string("reached") : std::string(); }), "");
  std::error_code ec;
  fs::remove_all(dir, ec);
}

TEST(SandboxMode, Parse) {
  EXPECT_EQ(ParseSandboxMode("auto"), SandboxMode::kAuto);
  EXPECT_EQ(ParseSandboxMode("strict"), SandboxMode::kStrict);
  EXPECT_EQ(ParseSandboxMode("off"), SandboxMode::kOff);
  for (const char* bad : {"", "Auto", "on", "strict "}) EXPECT_EQ(ParseSandboxMode(bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace zu::runner
