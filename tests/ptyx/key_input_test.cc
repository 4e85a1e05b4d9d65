// Key input that the consumer can stop waiting for.
#include "ptyx/key_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

namespace zu::ptyx {
namespace {

using namespace std::chrono_literals;

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe(fds), 0);
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    ::close(r);
    if (w >= 0) ::close(w);
  }
};

TEST(KeyInput, ReadsWhatArrivesThenTheEnd) {
  Pipe p;
  KeyInput input(p.r);
  ASSERT_TRUE(input.Stoppable());
  ASSERT_EQ(::write(p.w, "ab\x1d", 3), 3);
  char buf[16];
  auto n = input.Read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "ab\x1d");
  ::close(p.w);
  p.w = -1;
  n = input.Read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  auto none = KeyInput(-1).Read(buf);  // no input at all
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, 0u);
}

TEST(KeyInput, StopWakesABlockedReadAndEveryLaterOne) {
  Pipe p;
  const KeyInput input(p.r);
  auto reader = std::async(std::launch::async, [&] {
    char buf[16];
    return input.Read(buf);
  });
  input.Stop();
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready) << "Stop did not wake the reader";
  EXPECT_FALSE(reader.get().has_value());
  // Keys typed after the stop belong to whoever reads the terminal next.
  ASSERT_EQ(::write(p.w, "x", 1), 1);
  char buf[16];
  EXPECT_FALSE(input.Read(buf).has_value());
  char left = 0;
  EXPECT_EQ(::read(p.r, &left, 1), 1);
  EXPECT_EQ(left, 'x');
}

}  // namespace
}  // namespace zu::ptyx
