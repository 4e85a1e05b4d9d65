// The runner against the fake gateway, which checks the role, the runner's bearer token and
// the session like the real one: a refused handshake fails these tests.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "base/json.h"
#include "runner/core/runner.h"
#include "support/fake_gateway.h"
#include "ws/conn.h"

namespace zu::runner {
namespace {

using namespace std::chrono_literals;
using testsupport::FakeGateway;

// Shares one fake gateway among the suite's tests and gives each test a fresh session, with tokens
// for both roles to choose from.
class RunnerFakeGatewayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gw = new FakeGateway(); }
  static void TearDownTestSuite() {
    delete gw;
    gw = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(gw->Ok()) << "fake gateway did not start";
    // The tests read the event log by position, the first entry as their own connect, so events
    // left by an earlier test would mislead them.
    gw->Request("POST", "/_control/reset");
    tokens_ = gw->CreateSession("tty");
    sid_ = tokens_["session_id"];
  }
  Options RunnerOptions(const std::string& tokenKey) const {
    Options opts;
    opts.endpoint.wsUrl = tokens_["ws_url"];
    opts.endpoint.sessionId = sid_;
    // Padded on purpose: the first test expects the bare token in the Authorization header, so the
    // runner has to trim it.
    opts.endpoint.token = " " + tokens_[tokenKey].get<std::string>() + "\n";
    opts.workspaceRoot = ::testing::TempDir();
    opts.backupDir = ::testing::TempDir();
    opts.autoReconnect = true;
    return opts;
  }
  // The payload of the `n`-th tool_result for `callId` (from 1), once it has arrived.
  base::Json Result(const std::string& callId, size_t n = 1) const {
    // Polls every 10 ms for up to 5 s and gives a null value on timeout. The count restarts on
    // each pass because the whole list of received results is fetched again.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < until) {
      size_t seen = 0;
      for (const auto& r : gw->Received("tool_result", sid_, "runner")) {
        if (r["envelope"]["payload"].value("call_id", "") == callId && ++seen == n) return r["envelope"]["payload"];
      }
      std::this_thread::sleep_for(10ms);
    }
    return nullptr;
  }

  static FakeGateway* gw;
  base::Json tokens_;
  std::string sid_;
};
FakeGateway* RunnerFakeGatewayTest::gw = nullptr;

TEST_F(RunnerFakeGatewayTest, ConnectsAsRunnerServesCallsReconnectsAndStops) {
  auto runner = New(RunnerOptions("runner_jwt"));
  ASSERT_TRUE(runner.has_value());
  auto st = (*runner)->Start();
  ASSERT_TRUE(st.has_value()) << st.error().Text();
  ASSERT_TRUE(gw->WaitConnected(sid_, "runner", 5000ms));

  auto state = gw->State();
  ASSERT_FALSE(state["events"].empty());
  const auto& connect = state["events"][0];
  EXPECT_EQ(connect["role"], "runner");
  // Compared as a whole object, so an extra query parameter would fail as well as a missing one.
  EXPECT_EQ(connect["query"], (base::Json{{"role", "runner"}, {"session_id", sid_}}));
  EXPECT_EQ(connect["headers"]["Authorization"], "Bearer " + tokens_["runner_jwt"].get<std::string>());

  ASSERT_TRUE(gw->Push(sid_, "runner", "tool_execute",
                       {{"call_id", "c1"}, {"tool", "read"}, {"input", base::Json::object()}, {"idempotent", false}}));
  auto unsupported = Result("c1");
  ASSERT_FALSE(unsupported.is_null());
  EXPECT_EQ(unsupported["error"], (base::Json{{"code", "INVALID_ARGS"}, {"message", "unsupported tool \"read\""}}));

  ASSERT_TRUE(gw->Push(sid_, "runner", "tool_status_query", {{"call_id", "nobody"}}));
  EXPECT_EQ(Result("nobody")["error"]["code"], "UNKNOWN_STATE");

  // Cut off: the runner comes back by itself and still knows the finished call.
  ASSERT_TRUE(gw->Drop(sid_, "runner", /*closeFrame=*/false));
  // Waits for the old connection to be gone first; otherwise the next wait could be satisfied by
  // the connection that is being cut.
  ASSERT_TRUE(gw->WaitConnected(sid_, "runner", 5000ms, false));
  ASSERT_TRUE(gw->WaitConnected(sid_, "runner", 5000ms));
  ASSERT_TRUE(gw->Push(sid_, "runner", "tool_status_query", {{"call_id", "c1"}}));
  // The first result for c1 went out before the drop, so the answer to the query is the second
  // one. It must equal the first in full.
  EXPECT_EQ(Result("c1", 2), unsupported);

  (*runner)->Stop();
  ASSERT_TRUE(gw->WaitConnected(sid_, "runner", 5000ms, false));
  // Fetched again only after the disconnect was seen, so that its event is the last in the log.
  state = gw->State();
  const auto& last = state["events"].back();
  EXPECT_EQ(last["event"], "disconnect");
  EXPECT_EQ(last["close_code"], 1000);
  EXPECT_EQ(last["close_reason"], "runner shutting down");
}

TEST_F(RunnerFakeGatewayTest, ClientTokenIsRefusedAndStartReportsIt) {
  // The token is genuine but issued for the client role, while the runner connects as "runner".
  auto runner = New(RunnerOptions("client_jwt"));
  ASSERT_TRUE(runner.has_value());
  auto st = (*runner)->Start();
  ASSERT_FALSE(st.has_value());
  // The refusal must keep its type through `Start`, so that a caller can read the HTTP status
  // instead of parsing a text.
  const auto* refusal = st.error().As<ws::HandshakeError>();
  ASSERT_NE(refusal, nullptr) << st.error().Text();
  EXPECT_EQ(refusal->statusCode, 401);
}

}  // namespace
}  // namespace zu::runner
