#pragma once
// What the runner tests share: access to the runner's core, a tool that the test holds and
// releases, and envelope texts as the gateway would send them.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "protocol/envelope.h"
#include "protocol/types.h"
#include "runner/core/runner.h"
#include "runner/core/runner_core.h"
#include "wait_until.h"

namespace zu::runner {

class LocalRunnerTestPeer {
 public:
  static LocalRunner::Core& Core(LocalRunner& runner) { return *runner.core_; }
  static std::weak_ptr<LocalRunner::Core> Watch(LocalRunner& runner) { return runner.core_; }
};

namespace testing {

using namespace std::chrono_literals;

// A tool whose runs wait until the test releases them (run by run, in start order) or,
// unless told to ignore it, until the call is cancelled. Each run answers "run N".
class HeldTool {
 public:
  explicit HeldTool(bool honourCancel = true) : honourCancel_(honourCancel) {}

  ToolDispatcher Dispatcher() {
    return [this](const ToolCall& toolCall) {
      const auto start = std::chrono::steady_clock::now();
      const base::Context& ctx = toolCall.ctx;
      const ChunkCallback& onChunk = toolCall.onChunk;
      const protocol::ToolExecutePayload& call = toolCall.payload;
      size_t index;
      {
        std::lock_guard lock(mu_);
        index = contexts_.size();
        contexts_.push_back(ctx);
        ids_.push_back(call.callId);
      }
      ctx.OnDone([this] { Poke(); });
      if (onChunk) onChunk("stdout", "started " + std::to_string(index + 1));
      {
        std::unique_lock lock(mu_);
        // Counted only once its chunk is out, so a test that waits for the run and then
        // takes a barrier sees the chunk before the barrier's answer.
        ++started_;
        cv_.wait(lock, [&] { return released_ > index || (honourCancel_ && ctx.Done()); });
      }
      protocol::ToolResultPayload result;
      result.callId = call.callId;
      result.tool = call.tool;
      result.ok = !ctx.Done();
      result.output = "run " + std::to_string(index + 1);
      result.durationMs =
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count() + 1;
      return result;
    };
  }

  // Wakes waiting runs so they look at their cancellation again.
  void Poke() {
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
  }
  void ReleaseNext() {
    {
      std::lock_guard lock(mu_);
      ++released_;
    }
    cv_.notify_all();
  }
  void ReleaseAll() {
    {
      std::lock_guard lock(mu_);
      released_ = SIZE_MAX;
    }
    cv_.notify_all();
  }
  size_t Runs() const {
    std::lock_guard lock(mu_);
    return started_;
  }
  base::Context Context(size_t index) const {
    std::lock_guard lock(mu_);
    return contexts_.at(index);
  }
  std::string CallId(size_t index) const {
    std::lock_guard lock(mu_);
    return ids_.at(index);
  }

 private:
  const bool honourCancel_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<base::Context> contexts_;
  std::vector<std::string> ids_;
  size_t released_ = 0;
  size_t started_ = 0;
};

inline std::string ExecuteText(const std::string& callId, const std::string& tool, bool idempotent, int64_t seq = 1) {
  protocol::ToolExecutePayload call;
  call.callId = callId;
  call.tool = tool;
  call.input = base::Json::object();
  call.idempotent = idempotent;
  return protocol::EncodeEnvelope(
      *protocol::NewEnvelope("sess-1", seq, std::string(protocol::msg::kToolExecute), call));
}

inline std::string StatusQueryText(const std::string& callId) {
  protocol::ToolStatusQueryPayload query{callId};
  return protocol::EncodeEnvelope(
      *protocol::NewEnvelope("sess-1", 1, std::string(protocol::msg::kToolStatusQuery), query));
}

inline std::string CancelText(const std::string& callId) {
  protocol::ToolCancelPayload cancel{callId, "user asked"};
  return protocol::EncodeEnvelope(*protocol::NewEnvelope("sess-1", 1, std::string(protocol::msg::kToolCancel), cancel));
}

}  // namespace testing
}  // namespace zu::runner
