// The user's interrupt and the requests to end turned into a cancellation while the guard lives.
#include "ptyx/interrupt.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

namespace zu::ptyx {
namespace {

using namespace std::chrono_literals;

TEST(InterruptCancels, EachRequestCancelsAndThePreviousHandlingComesBack) {
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    // Ignored before and after the guard, so a request that slipped through would not end the test.
    struct sigaction ignore {
    }, saved{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ASSERT_EQ(::sigaction(sig, &ignore, &saved), 0);

    const base::Context ctx = base::Context::Background().WithCancel();
    {
      InterruptCancels guard(ctx);
      EXPECT_FALSE(ctx.Done());
      ASSERT_EQ(::raise(sig), 0);
      EXPECT_TRUE(ctx.WaitFor(10s));
    }
    struct sigaction after {};
    ASSERT_EQ(::sigaction(sig, nullptr, &after), 0);
    EXPECT_EQ(after.sa_handler, SIG_IGN);
    ASSERT_EQ(::sigaction(sig, &saved, nullptr), 0);
  }
}

}  // namespace
}  // namespace zu::ptyx
