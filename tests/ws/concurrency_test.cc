// Threads meeting on one connection: handlers that send or close, teardown races, and the
// last reference dropped from inside a handler.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <barrier>

#include "ws_test_util.h"

namespace zu::ws {
namespace {

std::shared_ptr<Conn> MustDial(RawServer& srv) {
  auto d = DialUpgraded(srv);
  EXPECT_TRUE(d.conn) << d.conn.error().Text();
  return d.conn ? *d.conn : nullptr;
}

TEST(Concurrency, HandlerSendingOnItsOwnConnection) {
  RawServer srv;
  std::atomic<int> failures{0};
  auto conn = MustDial(srv);
  ASSERT_TRUE(conn);
  conn->OnMessage([c = conn.get(), &failures](const std::string& m) {
    if (!c->SendText("echo:" + m)) failures++;
  });
  conn->StartReadLoop();
  constexpr int kCount = 200;
  std::string burst;
  for (int i = 0; i < kCount; ++i) burst += RawServer::Frame(0x81, std::to_string(i));
  srv.Send(burst);
  for (int i = 0; i < kCount; ++i) {
    auto f = srv.ReadFrame();
    ASSERT_TRUE(f) << i;
    EXPECT_EQ(f->payload, "echo:" + std::to_string(i));
  }
  EXPECT_EQ(failures.load(), 0);
  EXPECT_TRUE(conn->Close(1000, ""));
}

TEST(Concurrency, ManySendersKeepFramesWhole) {
  RawServer srv;
  auto conn = MustDial(srv);
  ASSERT_TRUE(conn);
  conn->StartReadLoop();
  constexpr int kThreads = 4, kEach = 50;
  std::vector<std::thread> senders;
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      const std::string body(1000 + t * 7000, static_cast<char>('a' + t));
      for (int i = 0; i < kEach; ++i) EXPECT_TRUE(conn->SendText(body));
    });
  }
  std::map<char, int> seen;
  for (int i = 0; i < kThreads * kEach; ++i) {
    auto f = srv.ReadFrame();
    ASSERT_TRUE(f);
    ASSERT_FALSE(f->payload.empty());
    const char c = f->payload[0];
    EXPECT_EQ(f->payload, std::string(1000 + (c - 'a') * 7000, c)) << "interleaved frame";
    seen[c]++;
  }
  for (auto& s : senders) s.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[static_cast<char>('a' + t)], kEach);
  (void)conn->Close(1000, "");
}

// Close from a caller, the read thread's answer to a close frame and a write that fails on a
// reset connection, all at once: one teardown, one run of the close handlers.
TEST(Concurrency, TeardownRunsOnceWhoeverTriggersIt) {
  for (int round = 0; round < 20; ++round) {
    RawServer srv;
    // Declared before the connection, so it outlives the threads that touch it.
    std::atomic<int> closes{0};
    auto conn = MustDial(srv);
    ASSERT_TRUE(conn);
    conn->OnClose([&] { closes++; });
    conn->OnClose([c = conn.get()] { (void)c->Close(1000, "from a close handler"); });
    conn->StartReadLoop();

    std::barrier start(3);
    std::thread caller([&] {
      start.arrive_and_wait();
      (void)conn->Close(1000, "caller");
    });
    std::thread writer([&] {
      start.arrive_and_wait();
      for (int i = 0; i < 50 && conn->IsOpen(); ++i) (void)conn->SendText(std::string(100000, 'w'));
    });
    start.arrive_and_wait();
    srv.Send(RawServer::Frame(0x88, ClosePayload(1001, "")));
    // A reset instead of an orderly end makes a pending write fail.
    linger lin{1, 0};
    ::setsockopt(srv.ConnectionFd(), SOL_SOCKET, SO_LINGER, &lin, sizeof lin);
    srv.CloseConnection();
    caller.join();
    writer.join();

    ASSERT_TRUE(conn->Done().WaitFor(5s));
    EXPECT_TRUE(Eventually([&] { return closes.load() == 1; }));
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(closes.load(), 1) << "round " << round;
    EXPECT_FALSE(conn->IsOpen());
    auto st = conn->SendText("late");
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().Text(), "websocket closed");
  }
}

TEST(Concurrency, FailedWriteTearsDownOnAnotherThread) {
  RawServer srv;
  std::atomic<bool> sameThread{false};
  const auto me = std::this_thread::get_id();
  // Owned by the handler, so it lives as long as the thread that fires it.
  auto closed = std::make_shared<base::Signal>();
  auto conn = MustDial(srv);
  ASSERT_TRUE(conn);
  // Not started: only the failed write can tear this connection down.
  conn->OnClose([&sameThread, me, closed] {
    sameThread = std::this_thread::get_id() == me;
    closed->Fire();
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
  ASSERT_TRUE(closed->WaitFor(5s));
  EXPECT_FALSE(sameThread.load());
  EXPECT_FALSE(conn->IsOpen());
}

TEST(Concurrency, HandlerDroppingTheLastReference) {
  RawServer srv;
  std::atomic<int> messages{0};
  auto closed = std::make_shared<base::Signal>();
  auto holder = std::make_shared<std::shared_ptr<Conn>>(MustDial(srv));
  ASSERT_TRUE(*holder);
  (*holder)->OnClose([closed] { closed->Fire(); });
  (*holder)->OnMessage([holder, &messages](const std::string&) {
    messages++;
    holder->reset();  // the last reference outside the read thread
  });
  (*holder)->StartReadLoop();
  std::weak_ptr<Conn> weak = *holder;
  srv.Send(RawServer::Frame(0x81, "one") + RawServer::Frame(0x81, "two"));
  ASSERT_TRUE(Eventually([&] { return messages.load() == 2; }));
  EXPECT_FALSE(weak.expired()) << "the read thread keeps the connection alive";
  srv.CloseConnection();
  ASSERT_TRUE(closed->WaitFor(5s));
  EXPECT_TRUE(Eventually([&] { return weak.expired(); })) << "freed once the read thread ends";
}

TEST(Concurrency, HandlerClosingItsConnection) {
  RawServer srv;
  std::atomic<int> closes{0};
  auto conn = MustDial(srv);
  ASSERT_TRUE(conn);
  conn->OnMessage([c = conn.get()](const std::string& m) {
    if (m == "bye") (void)c->Close(1000, "handler");
  });
  conn->OnClose([&] { closes++; });
  conn->StartReadLoop();
  srv.Send(RawServer::Frame(0x81, "bye") + RawServer::Frame(0x81, "never dispatched"));
  auto f = srv.ReadFrame();
  ASSERT_TRUE(f);
  EXPECT_EQ(f->opcode, 0x8);
  EXPECT_EQ(f->payload, ClosePayload(1000, "handler"));
  ASSERT_TRUE(conn->Done().WaitFor(5s));
  EXPECT_TRUE(Eventually([&] { return closes.load() == 1; }));
  // Dropping the connection now joins the finished read thread.
  std::weak_ptr<Conn> weak = conn;
  conn.reset();
  EXPECT_TRUE(Eventually([&] { return weak.expired(); }));
}

TEST(Concurrency, CloseHandlerDroppingTheLastReference) {
  RawServer srv;
  auto holder = std::make_shared<std::shared_ptr<Conn>>(MustDial(srv));
  ASSERT_TRUE(*holder);
  std::weak_ptr<Conn> weak = *holder;
  (*holder)->OnClose([holder] { holder->reset(); });
  // Not started, so the caller's Close runs the handler with no other reference left.
  Conn* raw = holder->get();
  EXPECT_TRUE(raw->Close(1000, ""));
  EXPECT_TRUE(weak.expired());
}

}  // namespace
}  // namespace zu::ws
