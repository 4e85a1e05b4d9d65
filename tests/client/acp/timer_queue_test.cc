// The adapter's timer: functions run once their delay has passed, in due order, on one
// thread; Stop drops what is left and may be called from a function the queue runs.

#include "client/acp/timer_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zu::client {
namespace {

using namespace std::chrono_literals;

// What ran, in order, and a way to wait for it.
struct Log {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> ran;

  std::function<void()> Entry(std::string name) {
    return [this, name = std::move(name)] {
      // Notified under the lock: a waiter that returns may destroy the log at once, and a
      // function run on a detached thread must not touch it after that.
      std::lock_guard lock(mu);
      ran.push_back(name);
      cv.notify_all();
    };
  }
  bool WaitFor(size_t n, std::chrono::milliseconds limit = 5000ms) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, limit, [&] { return ran.size() >= n; });
  }
  std::vector<std::string> Ran() {
    std::lock_guard lock(mu);
    return ran;
  }
};

TEST(TimerQueueTest, FunctionsRunInDueOrderAfterTheirDelay) {
  Log log;
  TimerQueue q;
  const auto start = std::chrono::steady_clock::now();
  q.After(120ms, log.Entry("late"));
  q.After(40ms, log.Entry("early"));
  q.After(40ms, log.Entry("early, given second"));
  ASSERT_TRUE(log.WaitFor(3));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 120ms);
  EXPECT_EQ(log.Ran(), (std::vector<std::string>{"early", "early, given second", "late"}));
}

TEST(TimerQueueTest, StopDropsWhatHasNotRunAndLaterFunctionsAreIgnored) {
  Log log;
  TimerQueue q;
  q.After(0ms, log.Entry("now"));
  ASSERT_TRUE(log.WaitFor(1));
  q.After(10s, log.Entry("never"));
  q.Stop();
  q.After(0ms, log.Entry("after stop"));
  q.Stop();
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(log.Ran(), std::vector<std::string>{"now"});
}

TEST(TimerQueueTest, AThrowingFunctionLeavesTheOthersToRun) {
  Log log;
  TimerQueue q;
  q.After(0ms, [] { throw std::runtime_error("boom"); });
  q.After(10ms, log.Entry("next"));
  EXPECT_TRUE(log.WaitFor(1));
}

TEST(TimerQueueTest, TheQueueMayBeDestroyedByOneOfItsOwnFunctions) {
  // As when a flush holds the last reference to the adapter that owns the queue.
  Log log;
  auto q = std::make_shared<TimerQueue>();
  std::atomic<bool> destroyed = false;
  std::weak_ptr<TimerQueue> weak = q;
  q->After(20ms, [&log, &destroyed, owner = q]() mutable {
    owner.reset();  // the last reference: the queue is destroyed here, on its own thread
    destroyed = true;
    log.Entry("done")();
  });
  q.reset();
  ASSERT_TRUE(log.WaitFor(1));
  EXPECT_TRUE(destroyed.load());
  EXPECT_TRUE(weak.expired());
}

TEST(TimerQueueTest, NothingRunsOnceStopReturnsWhoeverAddsMeanwhile) {
  for (int round = 0; round < 50; ++round) {
    Log log;
    TimerQueue q;
    std::vector<std::thread> adders;
    for (int i = 0; i < 4; ++i) {
      adders.emplace_back([&q, &log, i] { q.After(std::chrono::milliseconds(i), log.Entry(std::to_string(i))); });
    }
    std::thread stopper([&q] { q.Stop(); });
    for (std::thread& t : adders) t.join();
    stopper.join();
    q.Stop();
    // Whatever ran, ran before Stop returned: nothing runs after it.
    const size_t ran = log.Ran().size();
    std::this_thread::sleep_for(10ms);
    EXPECT_EQ(log.Ran().size(), ran);
  }
}

}  // namespace
}  // namespace zu::client
