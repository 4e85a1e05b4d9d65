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
  static LocalRunner::Core& core(LocalRunner& runner) { return *runner.core_; }
  static std::weak_ptr<LocalRunner::Core> watch(LocalRunner& runner) { return runner.core_; }
};

namespace testing {

using namespace std::chrono_literals;

// A tool whose runs wait until the test releases them (run by run, in start order) or,
// unless told to ignore it, until the call is cancelled. Each run answers "run N".
class HeldTool {
 public:
  explicit HeldTool(bool honourCancel = true) : honourCancel_(honourCancel) {}

  ToolDispatcher dispatcher() {
    return [this](const PathGuard&, const std::string&, const base::Context& ctx, const ChunkCallback& onChunk,
                  const protocol::ToolExecutePayload& call) {
      const auto start = std::chrono::steady_clock::now();
      size_t index;
      {
        std::lock_guard lock(mu_);
        index = contexts_.size();
        contexts_.push_back(ctx);
        ids_.push_back(call.call_id);
      }
      ctx.OnDone([this] { poke(); });
      if (onChunk) onChunk("stdout", "started " + std::to_string(index + 1));
      {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return released_ > index || (honourCancel_ && ctx.Done()); });
      }
      protocol::ToolResultPayload result;
      result.call_id = call.call_id;
      result.tool = call.tool;
      result.ok = !ctx.Done();
      result.output = "run " + std::to_string(index + 1);
      result.duration_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start).count() + 1;
      return result;
    };
  }

  // Wakes waiting runs so they look at their cancellation again.
  void poke() {
    { std::lock_guard lock(mu_); }
    cv_.notify_all();
  }
  void releaseNext() {
    {
      std::lock_guard lock(mu_);
      ++released_;
    }
    cv_.notify_all();
  }
  void releaseAll() {
    {
      std::lock_guard lock(mu_);
      released_ = SIZE_MAX;
    }
    cv_.notify_all();
  }
  size_t runs() const {
    std::lock_guard lock(mu_);
    return contexts_.size();
  }
  base::Context context(size_t index) const {
    std::lock_guard lock(mu_);
    return contexts_.at(index);
  }
  std::string callID(size_t index) const {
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
};

inline std::string executeText(const std::string& callID, const std::string& tool, bool idempotent,
                               int64_t seq = 1) {
  protocol::ToolExecutePayload call;
  call.call_id = callID;
  call.tool = tool;
  call.input = base::Json::object();
  call.idempotent = idempotent;
  return protocol::EncodeEnvelope(*protocol::NewEnvelope("sess-1", seq, std::string(protocol::msg::kToolExecute), call));
}

inline std::string statusQueryText(const std::string& callID) {
  protocol::ToolStatusQueryPayload query{callID};
  return protocol::EncodeEnvelope(
      *protocol::NewEnvelope("sess-1", 1, std::string(protocol::msg::kToolStatusQuery), query));
}

inline std::string cancelText(const std::string& callID) {
  protocol::ToolCancelPayload cancel{callID, "user asked"};
  return protocol::EncodeEnvelope(*protocol::NewEnvelope("sess-1", 1, std::string(protocol::msg::kToolCancel), cancel));
}

}  // namespace testing
}  // namespace zu::runner
