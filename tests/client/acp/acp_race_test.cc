// A prompt turn can end four ways at once: a status, a final delta, a cancel and the loss of
// the connection. Whatever wins, the turn is answered exactly once.

#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "acp_fakes.h"
#include "client/acp/acp_adapter.h"

namespace zu::client {
namespace {

using acptest::FakeConn;
using acptest::Harness;
using base::Json;

size_t AnswersFor(const std::vector<Json>& lines, const Json& id) {
  size_t n = 0;
  for (const Json& l : lines) {
    if (l.contains("id") && l["id"] == id && (l.contains("result") || l.contains("error"))) ++n;
  }
  return n;
}

TEST(AcpRaceTest, EachTurnIsAnsweredExactlyOnce) {
  constexpr int kRounds = 300;
  for (int round = 0; round < kRounds; ++round) {
    Harness h;
    h.Line(R"({"jsonrpc":"2.0","id":"n","method":"session/new","params":{"cwd":"/"}})");
    h.Line(R"({"jsonrpc":"2.0","id":1,"method":"session/prompt","params":{"sessionId":"sess-1","prompt":"go"}})");
    std::shared_ptr<FakeConn> conn = h.LastConn();
    ASSERT_TRUE(conn);

    std::latch start(4);
    std::thread status([&] {
      start.arrive_and_wait();
      conn->Push("session_status", Json{{"status", "running"}}, 1);
      conn->Push("session_status", Json{{"status", "idle"}}, 2);
    });
    std::thread delta([&] {
      start.arrive_and_wait();
      conn->Push("assistant_delta", Json{{"delta", "bye"}, {"done", true}}, 3);
    });
    std::thread loss([&] {
      start.arrive_and_wait();
      conn->Drop();
    });
    start.arrive_and_wait();
    h.Line(R"({"jsonrpc":"2.0","id":"c","method":"session/cancel","params":{"sessionId":"sess-1"}})");
    status.join();
    delta.join();
    loss.join();

    // The adapter is free for the next turn, whichever way this one ended.
    h.Line(R"({"jsonrpc":"2.0","id":2,"method":"session/prompt","params":{"sessionId":"sess-1","prompt":"again"}})");
    h.Line(R"({"jsonrpc":"2.0","id":"c2","method":"session/cancel","params":{"sessionId":"sess-1"}})");

    const std::vector<Json> out = h.Output();
    ASSERT_EQ(AnswersFor(out, 1), 1u) << "round " << round;
    ASSERT_EQ(AnswersFor(out, "c"), 1u) << "round " << round;
    ASSERT_EQ(AnswersFor(out, 2), 1u) << "round " << round;
    for (const Json& l : out) {
      if (l.value("id", Json()) == 2) {
        ASSERT_EQ(l["result"]["stopReason"], "cancelled") << "round " << round;
      }
    }
  }
}

}  // namespace
}  // namespace zu::client
