#pragma once
// A throw-away workspace for the search tools' tests and a way to call a tool as the
// runner would.

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "base/context.h"
#include "base/json.h"
#include "base/strings.h"
#include "grep_reference.h"
#include "runner/search/grep.h"
#include "runner/security/path_guard.h"
#include "runner/tools/tools.h"

namespace zu::runner::searchtest {

class TempTree {
 public:
  TempTree() {
    char tmpl[] = "/tmp/zu-search-XXXXXX";
    const char* made = ::mkdtemp(tmpl);
    EXPECT_NE(made, nullptr);
    base_ = made != nullptr ? made : "/tmp";
    ws_ = base_ + "/ws";
    home_ = base_ + "/home";
    std::filesystem::create_directories(ws_);
    std::filesystem::create_directories(home_);
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(base_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& Base() const { return base_; }  // holds ws/ and home/ side by side
  const std::string& Ws() const { return ws_; }
  const std::string& Home() const { return home_; }

  // Writes `text` to ws/`rel` (or to an absolute path), creating the directories.
  void Write(const std::string& rel, std::string_view text) const {
    std::string p = rel.starts_with('/') ? rel : ws_ + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary).write(text.data(), static_cast<std::streamsize>(text.size()));
  }
  void Mkdir(const std::string& rel) const { std::filesystem::create_directories(ws_ + "/" + rel); }
  // A symbolic link at ws/`rel` whose target is `target` as given.
  void Link(const std::string& target, const std::string& rel) const {
    std::string p = ws_ + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    ASSERT_EQ(::symlink(target.c_str(), p.c_str()), 0) << std::strerror(errno);
  }

  PathGuard Guard() const {
    auto g = NewPathGuard(ws_, home_);
    EXPECT_TRUE(g.has_value());
    return g ? *g : PathGuard{};
  }

 private:
  std::string base_;
  std::string ws_;
  std::string home_;
};

inline protocol::ToolResultPayload CallTool(const PathGuard& guard, const std::string& tool, base::Json input) {
  protocol::ToolExecutePayload call;
  call.callId = "c1";
  call.tool = tool;
  call.input = std::move(input);
  const ToolCall toolCall{.guard = guard, .payload = call};
  return tool == "Glob" ? ExecGlob(toolCall) : ExecGrep(toolCall);
}

}  // namespace zu::runner::searchtest
