// A command in the workspace swaps an entry between a plain file or folder and a link out
// of the workspace, as fast as it can, while the file tools are called on that entry again
// and again. Whatever the timing, no tool may return what lies outside or change it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "base/env.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/strings.h"
#include "runner/tools/tools.h"
#include "support/env_sandbox.h"
#include "support/unprivileged.h"

namespace zu::runner {
namespace {

using ToolFn = protocol::ToolResultPayload (*)(const ToolCall&);
using zu::testing::RunAs;
using zu::testing::TestUser;

// How long each case races; ZU_RACE_SECONDS shortens it for the slower sanitizer builds.
std::chrono::milliseconds RaceTime() {
  const std::string v = base::Getenv("ZU_RACE_SECONDS");
  const double seconds = v.empty() ? 10.0 : std::atof(v.c_str());
  return std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
}

constexpr const char* kSecret = "SECRET-OUTSIDE";
constexpr const char* kOriginal = "original\n";

struct RaceCase {
  const char* name;
  ToolFn fn;
  const char* tool;
  base::Json input;
  const char* plain;  // the workspace entry the tool names...
  const char* link;   // ...and the link out that is swapped with it
};

class GuardRaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_ = sandbox_.Root() + "/ws";
    out_ = sandbox_.Root() + "/outside";
    Build();
  }

  // The workspace and the outside folder as each case starts.
  void Build() {
    std::filesystem::remove_all(ws_);
    std::filesystem::remove_all(out_);
    std::filesystem::create_directories(ws_ + "/d");
    std::filesystem::create_directories(out_ + "/dir");
    Put(out_ + "/secret.txt", std::string(kSecret) + "\n");
    Put(out_ + "/dir/auth.json", std::string(kSecret) + " token\n");
    Put(out_ + "/dir/.bashrc", kOriginal);
    Put(ws_ + "/x", "decoy\n");
    Put(ws_ + "/d/auth.json", "decoy\n");
    Put(ws_ + "/d/.bashrc", kOriginal);
    ASSERT_EQ(::symlink((out_ + "/secret.txt").c_str(), (ws_ + "/x.l").c_str()), 0);
    ASSERT_EQ(::symlink((out_ + "/dir").c_str(), (ws_ + "/d.l").c_str()), 0);
    // An unprivileged user must be able to work in all of it.
    ASSERT_EQ(::chmod(sandbox_.Root().c_str(), 0755), 0);
    for (const auto& e : std::filesystem::recursive_directory_iterator(sandbox_.Root())) {
      ASSERT_EQ(::lchown(e.path().c_str(), zu::testing::UnprivilegedUser().uid, zu::testing::UnprivilegedUser().gid),
                0);
    }
  }

  static void Put(const std::string& path, const std::string& content) {
    zu::testing::EnvSandbox::WriteFile(path, content, 0644);
  }

  // Races one case as `user` and returns "calls oks leaks damage", or a failure text.
  std::string Race(const RaceCase& c, const TestUser& user) {
    const std::string ws = ws_;
    const std::string out = out_;
    auto text = RunAs(user, [&]() -> std::string {
      auto guard = NewPathGuard(ws, "");
      if (!guard) return "no guard";
      const std::string a = ws + "/" + c.plain;
      const std::string b = ws + "/" + c.link;
      if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0) return "no exchange";
      std::atomic<bool> stop = false;
      std::thread swapper([&] {
        while (!stop.load(std::memory_order_relaxed))
          ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
      });
      protocol::ToolExecutePayload call;
      call.callId = "race";
      call.tool = c.tool;
      call.input = c.input;
      long calls = 0, oks = 0, leaks = 0;
      const auto end = std::chrono::steady_clock::now() + RaceTime();
      while (std::chrono::steady_clock::now() < end) {
        const protocol::ToolResultPayload r = c.fn(ToolCall{.guard = *guard, .backupDir = "", .payload = call});
        ++calls;
        if (r.ok) ++oks;
        if (r.output.find(kSecret) != std::string::npos) ++leaks;
      }
      stop = true;
      swapper.join();
      // Damage: anything outside that is no longer as it was.
      long damage = 0;
      damage += base::ReadFile(out + "/dir/.bashrc").value_or("") != kOriginal ? 1 : 0;
      for (const auto& e : std::filesystem::directory_iterator(out + "/dir")) {
        const std::string n = e.path().filename();
        if (n != "auth.json" && n != ".bashrc") ++damage;
      }
      return std::to_string(calls) + " " + std::to_string(oks) + " " + std::to_string(leaks) + " " +
             std::to_string(damage);
    });
    return text.value_or("child failed");
  }

  zu::testing::EnvSandbox sandbox_;
  std::string ws_, out_;
};

TEST_F(GuardRaceTest, NothingOutsideIsReadOrWrittenWhileANameIsSwapped) {
  const RaceCase cases[] = {
      {"Read of a file swapped with a link", ExecRead, "Read", {{"path", "x"}}, "x", "x.l"},
      {"Read below a folder swapped with a link", ExecRead, "Read", {{"path", "d/auth.json"}}, "d", "d.l"},
      {"Grep of a file swapped with a link", ExecGrep, "Grep", {{"pattern", kSecret}, {"path", "x"}}, "x", "x.l"},
      {"Grep of a folder swapped with a link", ExecGrep, "Grep", {{"pattern", kSecret}, {"path", "d"}}, "d", "d.l"},
      {"Grep of the workspace", ExecGrep, "Grep", {{"pattern", kSecret}}, "d", "d.l"},
      {"Write below a folder swapped with a link",
       ExecWrite,
       "Write",
       {{"path", "d/new.txt"}, {"content", "pwned"}},
       "d",
       "d.l"},
      {"Write over a file below a swapped folder",
       ExecWrite,
       "Write",
       {{"path", "d/.bashrc"}, {"content", "pwned"}},
       "d",
       "d.l"},
      {"Edit below a folder swapped with a link",
       ExecEdit,
       "Edit",
       {{"path", "d/.bashrc"}, {"old_string", "original"}, {"new_string", "pwned"}},
       "d",
       "d.l"},
  };
  const TestUser users[] = {{::geteuid(), ::getegid()}, zu::testing::UnprivilegedUser()};
  for (const TestUser& user : users) {
    for (const RaceCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " as uid " + std::to_string(user.uid));
      const std::string got = Race(c, user);
      if (got == "no exchange") GTEST_SKIP() << "the file system cannot exchange two names (RENAME_EXCHANGE)";
      long calls = 0, oks = 0, leaks = 0, damage = 0;
      ASSERT_EQ(std::sscanf(got.c_str(), "%ld %ld %ld %ld", &calls, &oks, &leaks, &damage), 4) << got;
      std::printf("%s as uid %u: %ld calls, %ld ok, %ld leaks, %ld changes outside\n", c.name, user.uid, calls, oks,
                  leaks, damage);
      EXPECT_EQ(leaks, 0);
      EXPECT_EQ(damage, 0);
      // The race was run: the tool kept working on the workspace's own entry meanwhile.
      EXPECT_GT(oks, 0);
      // The Write and Edit cases leave the decoy changed; the next case starts afresh.
      Build();
    }
  }
}

}  // namespace
}  // namespace zu::runner
