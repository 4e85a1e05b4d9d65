/*
 * Checks how a task group counts its tasks, waits for them and lets them go. Tasks either finish
 * by themselves or are held by a signal, and weak pointers show when their captures are destroyed.
 * Close waits up to its limit and returns the number of tasks still running; after it, Spawn
 * refuses new ones.
 */
#include "runner/core/task_group.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "base/context.h"
#include "wait_until.h"

namespace zu::runner {
namespace {

using namespace std::chrono_literals;

using testing::WaitUntil;

TEST(TaskGroup, FinishedTasksReleaseWhatTheyCaptured) {
  TaskGroup group;
  auto token = std::make_shared<int>(7);
  std::weak_ptr<int> watch = token;
  std::atomic<int> ran{0};
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(group.Spawn([token, &ran] { ran += *token; }));
  }
  // Drops the test's own reference, so that only the tasks' copies can keep the value alive.
  token.reset();
  ASSERT_TRUE(WaitUntil([&] { return group.Running() == 0; }));
  // Four tasks add 7 each.
  EXPECT_EQ(ran.load(), 28);
  // Counted as finished only after the captures are gone.
  EXPECT_TRUE(watch.expired());
  EXPECT_EQ(group.Close(0ms), 0u);
}

TEST(TaskGroup, CloseWaitsForRunningTasksAndRefusesNewOnes) {
  TaskGroup group;
  base::Signal release;
  std::atomic<bool> finished{false};
  ASSERT_TRUE(group.Spawn([&] {
    // The limit keeps a missed signal from blocking the test for good.
    release.WaitFor(10s);
    finished = true;
  }));
  std::thread releaser([&] {
    std::this_thread::sleep_for(50ms);
    release.Fire();
  });
  EXPECT_EQ(group.Close(10s), 0u);
  EXPECT_TRUE(finished.load());
  releaser.join();
  EXPECT_FALSE(group.Spawn([] {}));
}

TEST(TaskGroup, StragglerIsLetGoAndKeepsItsCapturesAlive) {
  base::Signal release;
  base::Signal done;
  auto token = std::make_shared<int>(1);
  std::weak_ptr<int> watch = token;
  {
    TaskGroup group;
    // The signals are captured by reference and so must be declared outside the block: the task
    // uses them after the group is gone.
    ASSERT_TRUE(group.Spawn([token, &release, &done] {
      release.WaitFor(10s);
      EXPECT_EQ(*token, 1);
      done.Fire();
    }));
    token.reset();
    EXPECT_EQ(group.Close(20ms), 1u);
  }  // the group is gone while its straggler still runs
  EXPECT_FALSE(watch.expired());
  release.Fire();
  ASSERT_TRUE(done.WaitFor(5s));
  EXPECT_TRUE(WaitUntil([&] { return watch.expired(); }));
}

TEST(TaskGroup, ManyShortTasksSideBySide) {
  TaskGroup group;
  std::atomic<int> count{0};
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(group.Spawn([&] { ++count; }));
  EXPECT_EQ(group.Close(10s), 0u);
  EXPECT_EQ(count.load(), 200);
}

}  // namespace
}  // namespace zu::runner
