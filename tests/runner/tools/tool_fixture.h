#pragma once
// A workspace, a backup directory and a temporary HOME for one tool test, with helpers to
// call a tool and to see everything on disk.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <string>

#include "base/context.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/strings.h"
#include "runner/tools/tools.h"
#include "support/env_sandbox.h"

namespace zu::runner::testing {

using ToolFn = protocol::ToolResultPayload (*)(const ToolCall&);

// How long before the call its start is placed, so a duration that is set is never 0.
inline constexpr std::chrono::milliseconds kStartAgo{5};

class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ws_ = sandbox_.Root() + "/ws";
    backups_ = sandbox_.Root() + "/backups";
    std::filesystem::create_directories(ws_);
    auto g = NewPathGuard(ws_);
    ASSERT_TRUE(g.has_value());
    guard_ = *g;
  }

  protocol::ToolResultPayload Run(ToolFn fn, const std::string& tool, base::Json input,
                                  const std::string& expectedSha = "",
                                  const base::Context& ctx = base::Context::Background(),
                                  const ChunkCallback& onChunk = nullptr) {
    protocol::ToolExecutePayload call;
    call.callId = "call-1";
    call.tool = tool;
    call.input = std::move(input);
    call.expectedSha256 = expectedSha;
    return fn(ToolCall{.guard = guard_,
                       .backupDir = backups_,
                       .ctx = ctx,
                       .onChunk = onChunk,
                       .start = std::chrono::steady_clock::now() - kStartAgo,
                       .payload = call});
  }

  void Put(const std::string& rel, const std::string& content) {
    zu::testing::EnvSandbox::WriteFile(ws_ + "/" + rel, content, 0644);
  }
  std::string Get(const std::string& rel) const {
    auto r = base::ReadFile(ws_ + "/" + rel);
    return r ? *r : "<missing>";
  }

  // Every entry under the sandbox (workspace and backups) with its type, mode and content.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(sandbox_.Root())) {
      struct stat st {};
      ::lstat(e.path().c_str(), &st);
      std::string v = std::to_string(st.st_mode);
      if (S_ISREG(st.st_mode)) v += ":" + base::ReadFile(e.path()).value_or("?");
      out[e.path().string()] = v;
    }
    return out;
  }

  std::vector<std::string> Backups() const {
    std::vector<std::string> names;
    if (!std::filesystem::exists(backups_)) return names;
    for (const auto& e : std::filesystem::directory_iterator(backups_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  zu::testing::EnvSandbox sandbox_;
  std::string ws_, backups_;
  PathGuard guard_;
};

}  // namespace zu::runner::testing
