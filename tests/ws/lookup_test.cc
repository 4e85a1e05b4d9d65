/*
 * Exercises host lookup with a resolver that hangs, one that fails and the system's own.
 * LookupHost takes the resolver as a plain function pointer shaped like getaddrinfo, so a test can
 * put in its own. The hanging one shares a mutex, a condition variable and two flags with its
 * test, which must first release it and then wait for its answer.
 */
#include "ws/lookup.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "ws/socket.h"

namespace zu::ws {
namespace {

using namespace std::chrono_literals;

// A resolver that hangs until the test lets it go, then answers with a real list (which the
// abandoned lookup must free).
struct StuckResolver {
  static inline std::mutex mu;
  static inline std::condition_variable cv;
  static inline bool released = false;
  static inline bool answered = false;

  static int Lookup(const char*, const char* port, const addrinfo* hints, addrinfo** out) {
    std::unique_lock lock(mu);
    // The 30s cap lets the resolver finish even if the test never releases it.
    cv.wait_for(lock, 30s, [] { return released; });
    const int rc = ::getaddrinfo("127.0.0.1", port, hints, out);
    // Set under the mutex and only after getaddrinfo has filled the list, so the test can't see
    // the flag before the late answer exists.
    answered = true;
    cv.notify_all();
    return rc;
  }
};

TEST(LookupHost, GivesUpAtTheDeadlineWhileTheResolverHangs) {
  auto got = LookupHost("gw.stuck", "443", Clock::now() + 100ms, &StuckResolver::Lookup);
  {
    std::lock_guard lock(StuckResolver::mu);
    // Returned while the resolver was still held: the wait did not depend on it.
    EXPECT_FALSE(StuckResolver::released);
    StuckResolver::released = true;
  }
  StuckResolver::cv.notify_all();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(kTimeout));
  EXPECT_EQ(got.error().Text(), "lookup gw.stuck: i/o timeout");

  // Holds the test open until the abandoned lookup has answered. The predicate is tested before
  // waiting, so an answer that came earlier is not missed.
  std::unique_lock lock(StuckResolver::mu);
  EXPECT_TRUE(StuckResolver::cv.wait_for(lock, 10s, [] { return StuckResolver::answered; }));
}

int NoSuchName(const char*, const char*, const addrinfo*, addrinfo**) { return EAI_NONAME; }

TEST(LookupHost, ResolverFailureKeepsItsText) {
  const std::string want = std::string("lookup nowhere.invalid: ") + ::gai_strerror(EAI_NONAME);
  // An empty Deadline means no limit. Both forms must report the resolver's failure with the same
  // text.
  for (Deadline deadline : {Deadline{}, Deadline{Clock::now() + 5s}}) {
    auto got = LookupHost("nowhere.invalid", "80", deadline, &NoSuchName);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), want);
  }
}

TEST(LookupHost, NumericHostWithAndWithoutDeadline) {
  for (Deadline deadline : {Deadline{}, Deadline{Clock::now() + 5s}}) {
    auto got = LookupHost("127.0.0.1", "8080", deadline);
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_NE(got->get(), nullptr);
    ASSERT_EQ(got->get()->ai_family, AF_INET);
    // The port lies in the address in network byte order, so it is converted before the
    // comparison.
    EXPECT_EQ(ntohs(reinterpret_cast<const sockaddr_in*>(got->get()->ai_addr)->sin_port), 8080);
    EXPECT_EQ(got->get()->ai_socktype, SOCK_STREAM);
  }
}

}  // namespace
}  // namespace zu::ws
