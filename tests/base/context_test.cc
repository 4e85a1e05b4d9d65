#include "base/context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace zu::base {
namespace {

using namespace std::chrono_literals;

TEST(Context, CancelPropagatesToChildrenNotParents) {
  Context parent = Context::Background().WithCancel();
  Context child = parent.WithCancel();
  Context grandchild = child.WithTimeout(1h);
  EXPECT_FALSE(grandchild.Done());
  child.Cancel();
  EXPECT_TRUE(child.Done());
  EXPECT_TRUE(grandchild.Done());
  EXPECT_FALSE(parent.Done());
  ASSERT_TRUE(grandchild.Err().has_value());
  EXPECT_TRUE(grandchild.Err()->Is(kCanceled));
  EXPECT_EQ(grandchild.Err()->Text(), "context canceled");
  // A child of a done context is done at once.
  EXPECT_TRUE(child.WithCancel().Done());
}

TEST(Context, DeadlineExpires) {
  Context c = Context::Background().WithTimeout(30ms);
  EXPECT_FALSE(c.Done());
  EXPECT_TRUE(c.WaitFor(5s));
  ASSERT_TRUE(c.Err().has_value());
  EXPECT_TRUE(c.Err()->Is(kDeadlineExceeded));
  // A child never outlives its parent's deadline.
  Context p = Context::Background().WithTimeout(20ms);
  Context ch = p.WithTimeout(1h);
  ASSERT_TRUE(ch.Deadline().has_value());
  EXPECT_LE(*ch.Deadline(), *p.Deadline());
}

TEST(Context, WaitForTimesOutWhileLive) {
  Context c = Context::Background().WithCancel();
  EXPECT_FALSE(c.WaitFor(10ms));
  EXPECT_FALSE(Context::Background().WaitFor(1ms));
  Context::Background().Cancel();  // never done
  EXPECT_FALSE(Context::Background().Done());
}

TEST(Context, CancelWakesWaitersOnOtherThreads) {
  Context parent = Context::Background().WithCancel();
  Context child = parent.WithCancel();
  std::atomic<int> woke{0};
  std::thread a([&] {
    if (child.WaitFor(10s)) ++woke;
  });
  std::thread b([&] {
    child.Wait();
    ++woke;
  });
  std::this_thread::sleep_for(20ms);
  parent.Cancel();
  a.join();
  b.join();
  EXPECT_EQ(woke.load(), 2);
}

TEST(Context, OnDoneRunsOnce) {
  Context c = Context::Background().WithCancel();
  int calls = 0;
  c.OnDone([&] { ++calls; });
  c.Cancel();
  c.Cancel();
  EXPECT_EQ(calls, 1);
  c.OnDone([&] { ++calls; });  // already done: runs at once
  EXPECT_EQ(calls, 2);
}

TEST(Signal, FiresOnceForManyWaiters) {
  Signal s;
  std::atomic<int> woke{0};
  std::thread t1([&] {
    s.Wait();
    ++woke;
  });
  std::thread t2([&] {
    if (s.WaitFor(10s)) ++woke;
  });
  EXPECT_FALSE(s.WaitFor(5ms));
  EXPECT_TRUE(s.Fire());
  EXPECT_FALSE(s.Fire());
  t1.join();
  t2.join();
  EXPECT_EQ(woke.load(), 2);
  EXPECT_TRUE(s.Fired());
}

}  // namespace
}  // namespace zu::base
