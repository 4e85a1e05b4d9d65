// When Done fires, the connection's threads have let go of it and left its code: the owner
// that waited runs the destructor, and an owner that lets go early still sees them end.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "ws_test_util.h"

namespace zu::ws {
namespace {

// Fires its signal as the thread that armed it ends: thread-local objects are destroyed only
// after the thread's function has returned and released everything it held, and before a
// join of that thread returns.
struct ThreadExitProbe {
  std::shared_ptr<base::Signal> exited;
  ~ThreadExitProbe() {
    if (exited) exited->Fire();
  }
};

void FireWhenThisThreadEnds(std::shared_ptr<base::Signal> exited) {
  thread_local ThreadExitProbe probe;
  probe.exited = std::move(exited);
}

std::shared_ptr<Conn> MustDial(RawServer& srv) {
  auto d = DialUpgraded(srv);
  EXPECT_TRUE(d.conn) << d.conn.error().Text();
  return d.conn ? *d.conn : nullptr;
}

// Ways the read thread ends the connection by itself.
struct PeerAct {
  const char* name;
  std::function<void(RawServer&)> act;
};

std::vector<PeerAct> ReadLoopEndings() {
  return {
      {"close frame", [](RawServer& s) { s.Send(RawServer::Frame(0x88, ClosePayload(1001, "going away"))); }},
      {"protocol violation", [](RawServer& s) { s.Send(RawServer::Frame(0x80, "lone continuation")); }},
      {"peer vanishing", [](RawServer& s) { s.CloseConnection(); }},
  };
}

TEST(ConnLifetime, DoneFiresOnceTheReadThreadHasLetGo) {
  for (const auto& ending : ReadLoopEndings()) {
    RawServer srv;
    std::atomic<bool> closedInHandler{false};
    std::atomic<bool> doneInHandler{false};
    auto exited = std::make_shared<base::Signal>();
    auto conn = MustDial(srv);
    ASSERT_TRUE(conn) << ending.name;
    conn->OnClose([c = conn.get(), &closedInHandler, &doneInHandler, exited] {
      closedInHandler = c->Closed().Fired();
      doneInHandler = c->Done().Fired();
      FireWhenThisThreadEnds(exited);
    });
    conn->StartReadLoop();
    ending.act(srv);

    ASSERT_TRUE(conn->Done().WaitFor(5s)) << ending.name;
    EXPECT_TRUE(closedInHandler.load()) << ending.name;
    EXPECT_FALSE(doneInHandler.load()) << ending.name << ": Done fires after the close handlers";
    EXPECT_EQ(conn.use_count(), 1) << ending.name << ": a connection thread still holds it";
    std::weak_ptr<Conn> weak = conn;
    conn.reset();
    EXPECT_TRUE(weak.expired()) << ending.name;
    // The destructor ran here and joined the read thread.
    EXPECT_TRUE(exited->Fired()) << ending.name << ": the read thread outlives its connection";
  }
}

// The owner lets go while the read thread is closing: whichever side drops the last
// reference, the read thread ends and nothing of the connection is left behind.
TEST(ConnLifetime, OwnerDroppingWhileTheReadLoopCloses) {
  for (int round = 0; round < 10; ++round) {
    for (const auto& ending : ReadLoopEndings()) {
      RawServer srv;
      auto exited = std::make_shared<base::Signal>();
      auto conn = MustDial(srv);
      ASSERT_TRUE(conn) << ending.name;
      conn->OnClose([exited] { FireWhenThisThreadEnds(exited); });
      conn->StartReadLoop();
      std::weak_ptr<Conn> weak = conn;
      ending.act(srv);
      conn.reset();
      ASSERT_TRUE(exited->WaitFor(5s)) << ending.name << " round " << round;
      EXPECT_TRUE(weak.expired()) << ending.name << " round " << round;
    }
  }
}

TEST(ConnLifetime, DoneWaitsForTheTeardownThread) {
  RawServer srv;
  auto exited = std::make_shared<base::Signal>();
  std::atomic<bool> doneInHandler{false};
  auto conn = MustDial(srv);
  ASSERT_TRUE(conn);
  // No read thread: only the failed write tears down, on a thread of its own.
  conn->OnClose([c = conn.get(), &doneInHandler, exited] {
    doneInHandler = c->Done().Fired();
    FireWhenThisThreadEnds(exited);
  });
  linger lin{1, 0};
  ::setsockopt(srv.ConnectionFd(), SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
  srv.CloseConnection();
  base::Status st;
  for (int i = 0; i < 100 && st; ++i) {
    st = conn->SendText(std::string(65536, 'x'));
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_FALSE(st);
  ASSERT_TRUE(conn->Done().WaitFor(5s));
  EXPECT_FALSE(doneInHandler.load());
  EXPECT_EQ(conn.use_count(), 1) << "the teardown thread still holds it";
  conn.reset();
  EXPECT_TRUE(exited->Fired()) << "the teardown thread outlives its connection";
}

TEST(ConnLifetime, WithoutThreadsDoneFiresAtTheTeardown) {
  RawServer srv;
  auto conn = MustDial(srv);
  ASSERT_TRUE(conn);
  EXPECT_FALSE(conn->Done().Fired());
  EXPECT_TRUE(conn->Close(1000, ""));
  EXPECT_TRUE(conn->Closed().Fired());
  EXPECT_TRUE(conn->Done().Fired());
  // A read loop asked for after the teardown is not started, so Done stays true to its word.
  conn->StartReadLoop();
  EXPECT_EQ(conn.use_count(), 1);
}

}  // namespace
}  // namespace zu::ws
