// The runner against a gateway over a real WebSocket: the handshake, what it answers and
// when, reconnecting, and stopping.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "mini_gateway.h"
#include "protocol/envelope.h"
#include "protocol/payloads.h"
#include "protocol/types.h"
#include "runner/core/runner.h"
#include "runner/core/runner_core.h"
#include "runner_fixture.h"

namespace zu::runner {
namespace {

using namespace std::chrono_literals;
using testing::cancelText;
using testing::executeText;
using testing::HeldTool;
using testing::MiniGateway;
using testing::statusQueryText;
using testing::waitUntil;

// One envelope the runner sent, with its payload parsed.
struct Sent {
  size_t conn;
  protocol::Envelope env;
  base::Json payload;
};

std::vector<Sent> sentBy(const MiniGateway& gw) {
  std::vector<Sent> out;
  for (const auto& m : gw.Messages()) {
    auto env = protocol::ParseEnvelope(m.text);
    EXPECT_TRUE(env.has_value()) << m.text;
    if (!env) continue;
    auto payload = base::ParseJson(env->payload);
    EXPECT_TRUE(payload.has_value());
    out.push_back({m.conn, *env, payload ? *payload : base::Json()});
  }
  return out;
}

std::vector<Sent> resultsFor(const MiniGateway& gw, const std::string& callID) {
  std::vector<Sent> out;
  for (auto& s : sentBy(gw)) {
    if (s.env.type == protocol::msg::kToolResult && s.payload.value("call_id", "") == callID) out.push_back(s);
  }
  return out;
}

class RunnerGatewayTest : public ::testing::Test {
 protected:
  Options baseOptions() {
    Options opts;
    opts.GatewayURL = gw.url();
    opts.SessionID = "sess-1";
    opts.Token = "  runner-token  ";
    opts.WorkspaceRoot = ::testing::TempDir();
    opts.BackupDir = ::testing::TempDir();
    opts.LogFn = [this](const std::string& level, const std::string& message) {
      std::lock_guard lock(logMu);
      logs.push_back(level + ": " + message);
    };
    return opts;
  }
  std::unique_ptr<LocalRunner> started(Options opts) {
    auto runner = New(std::move(opts));
    EXPECT_TRUE(runner.has_value());
    auto st = (*runner)->Start();
    EXPECT_TRUE(st.has_value()) << st.error().Text();
    EXPECT_TRUE(gw.WaitUpgrades(1));
    return std::move(*runner);
  }
  // The gateway's status query for a call nobody knows is answered on the runner's read
  // thread in order: once its answer is in, everything sent before it has been handled.
  size_t barrier(size_t conn = 0) {
    const std::string id = "barrier-" + std::to_string(++barriers);
    gw.Send(conn, statusQueryText(id));
    EXPECT_TRUE(waitUntil([&] { return !resultsFor(gw, id).empty(); }));
    return gw.Messages().size();
  }

  MiniGateway gw;
  std::mutex logMu;
  std::vector<std::string> logs;
  int barriers = 0;
};

TEST_F(RunnerGatewayTest, HandshakeCarriesRoleSessionAndBearerToken) {
  auto runner = started(baseOptions());
  auto up = gw.UpgradeOf(0);
  EXPECT_EQ(up.target, "/ws?role=runner&session_id=sess-1");
  EXPECT_EQ(up.headers["authorization"], "Bearer runner-token");
  std::lock_guard lock(logMu);
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], "info: LocalRunner connected (workspace=" + runner->WorkspaceRoot() + ")");
}

TEST_F(RunnerGatewayTest, BlankTokenSendsNoAuthorization) {
  Options opts = baseOptions();
  opts.Token = " \t ";
  auto runner = started(std::move(opts));
  EXPECT_EQ(gw.UpgradeOf(0).headers.count("authorization"), 0u);
}

TEST_F(RunnerGatewayTest, RepeatWhileRunningGetsExactlyOneResultAndLaterTheStoredOne) {
  HeldTool tool;
  Options opts = baseOptions();
  opts.Dispatch = tool.dispatcher();
  auto runner = started(std::move(opts));
  auto& core = LocalRunnerTestPeer::core(*runner);

  gw.Send(0, executeText("c1", "Probe", false));
  ASSERT_TRUE(waitUntil([&] { return tool.runs() == 1; }));
  gw.Send(0, executeText("c1", "Probe", false, 2));
  gw.Send(0, statusQueryText("c1"));  // running and not idempotent: no answer
  barrier();
  ASSERT_TRUE(waitUntil([&] { return core.tasks.Running() == 1; }));
  EXPECT_TRUE(resultsFor(gw, "c1").empty());

  tool.releaseAll();
  ASSERT_TRUE(waitUntil([&] { return resultsFor(gw, "c1").size() == 1; }));
  ASSERT_TRUE(waitUntil([&] { return core.tasks.Running() == 0; }));
  barrier();
  auto first = resultsFor(gw, "c1");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].payload["output"], "run 1");
  ASSERT_TRUE(first[0].payload.contains("duration_ms"));

  // The chunk of the run went out with call_id, stream and chunk, and no offset.
  bool sawChunk = false;
  for (const auto& s : sentBy(gw)) {
    if (s.env.type != protocol::msg::kToolOutputChunk) continue;
    sawChunk = true;
    EXPECT_EQ(s.payload, base::Json::parse(R"({"call_id":"c1","stream":"stdout","chunk":"started 1"})"));
  }
  EXPECT_TRUE(sawChunk);

  // Delivered again after it finished: the stored result, first duration included, no run.
  gw.Send(0, executeText("c1", "Probe", false, 3));
  ASSERT_TRUE(waitUntil([&] { return resultsFor(gw, "c1").size() == 2; }));
  auto both = resultsFor(gw, "c1");
  EXPECT_EQ(both[1].payload, first[0].payload);
  EXPECT_EQ(tool.runs(), 1u);
}

TEST_F(RunnerGatewayTest, IdempotentCallRunsTwiceWithTwoResults) {
  HeldTool tool;
  Options opts = baseOptions();
  opts.Dispatch = tool.dispatcher();
  auto runner = started(std::move(opts));

  gw.Send(0, executeText("c1", "Probe", true));
  gw.Send(0, executeText("c1", "Probe", true, 2));
  ASSERT_TRUE(waitUntil([&] { return tool.runs() == 2; }));
  // Idempotent calls have no "running" entry: the runner knows nothing of it yet.
  gw.Send(0, statusQueryText("c1"));
  ASSERT_TRUE(waitUntil([&] { return resultsFor(gw, "c1").size() == 1; }));
  EXPECT_EQ(resultsFor(gw, "c1")[0].payload["error"]["code"], "UNKNOWN_STATE");

  tool.releaseAll();
  ASSERT_TRUE(waitUntil([&] { return resultsFor(gw, "c1").size() == 3; }));
  auto results = resultsFor(gw, "c1");
  std::vector<std::string> outputs = {results[1].payload.value("output", ""), results[2].payload.value("output", "")};
  std::sort(outputs.begin(), outputs.end());
  EXPECT_EQ(outputs, (std::vector<std::string>{"run 1", "run 2"}));
}

TEST_F(RunnerGatewayTest, StatusQueryForUnknownCallAndCancelForUnknownCall) {
  auto runner = started(baseOptions());
  gw.Send(0, cancelText("ghost"));  // no answer, no effect
  gw.Send(0, statusQueryText("ghost"));
  ASSERT_TRUE(waitUntil([&] { return resultsFor(gw, "ghost").size() == 1; }));
  barrier();
  auto sent = sentBy(gw);
  ASSERT_EQ(sent.size(), 2u) << "the cancel must not be answered";
  EXPECT_EQ(sent[0].env.type, protocol::msg::kToolResult);
  EXPECT_EQ(sent[0].payload,
            base::Json::parse(
                R"({"call_id":"ghost","ok":false,"error":{"code":"UNKNOWN_STATE","message":"no record of call_id ghost on runner"}})"));
  // Numbered from 1 with the session's identifier.
  EXPECT_EQ(sent[0].env.seq, 1);
  EXPECT_EQ(sent[1].env.seq, 2);
  EXPECT_EQ(sent[0].env.session_id, "sess-1");
}

TEST_F(RunnerGatewayTest, LowerCaseToolNameIsUnsupported) {
  auto runner = started(baseOptions());  // the real dispatcher
  gw.Send(0, executeText("c9", "read", false));
  ASSERT_TRUE(waitUntil([&] { return resultsFor(gw, "c9").size() == 1; }));
  auto result = resultsFor(gw, "c9")[0].payload;
  EXPECT_EQ(result["tool"], "read");
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["error"]["code"], "INVALID_ARGS");
  EXPECT_EQ(result["error"]["message"], "unsupported tool \"read\"");
}

TEST_F(RunnerGatewayTest, ReconnectsAbout300msAfterTheGatewayDrops) {
  auto runner = started([&] {
    Options opts = baseOptions();
    opts.AutoReconnect = true;
    return opts;
  }());
  const auto dropped = MiniGateway::Clock::now();
  gw.Drop(0);
  ASSERT_TRUE(gw.WaitUpgrades(2, 5000ms));
  const auto waited = gw.UpgradeOf(1).at - dropped;
  EXPECT_GE(waited, 290ms);
  EXPECT_LT(waited, 2000ms);
  EXPECT_EQ(gw.UpgradeOf(1).target, "/ws?role=runner&session_id=sess-1");
  // The new connection serves calls; numbering goes on from the old one.
  gw.Send(1, statusQueryText("after"));
  ASSERT_TRUE(waitUntil([&] { return resultsFor(gw, "after").size() == 1; }));
  EXPECT_EQ(resultsFor(gw, "after")[0].conn, 1u);
}

TEST_F(RunnerGatewayTest, ResultMadeWhileDisconnectedIsDeliveredOnALaterStatusQuery) {
  HeldTool tool;
  base::Signal mayReconnect;
  std::atomic<int> waits{0};
  Options opts = baseOptions();
  opts.AutoReconnect = true;
  opts.Dispatch = tool.dispatcher();
  opts.WaitBeforeReconnect = [&](std::chrono::milliseconds, const base::Signal& stop) {
    ++waits;
    while (!mayReconnect.WaitFor(5ms)) {
      if (stop.Fired()) return true;
    }
    return stop.Fired();
  };
  auto runner = started(std::move(opts));
  auto& core = LocalRunnerTestPeer::core(*runner);

  gw.Send(0, executeText("c1", "Probe", false));
  ASSERT_TRUE(waitUntil([&] { return tool.runs() == 1; }));
  gw.Drop(0);
  ASSERT_TRUE(waitUntil([&] { return waits.load() == 1; }));  // down, waiting to reconnect
  tool.releaseAll();
  ASSERT_TRUE(waitUntil([&] { return core.tasks.Running() == 1; }));  // only the reconnect thread is left
  EXPECT_TRUE(resultsFor(gw, "c1").empty());

  mayReconnect.Fire();
  ASSERT_TRUE(gw.WaitUpgrades(2));
  gw.Send(1, statusQueryText("c1"));
  ASSERT_TRUE(waitUntil([&] { return resultsFor(gw, "c1").size() == 1; }));
  auto result = resultsFor(gw, "c1")[0];
  EXPECT_EQ(result.conn, 1u);
  EXPECT_EQ(result.payload["output"], "run 1");
}

TEST_F(RunnerGatewayTest, BackOffAgainstADeadGateway) {
  gw.StopListening();  // nothing answers on this port any more
  std::vector<std::chrono::milliseconds> waits;
  Options opts = baseOptions();
  opts.WaitBeforeReconnect = [&](std::chrono::milliseconds delay, const base::Signal&) {
    waits.push_back(delay);
    return waits.size() == 8;  // enough seen: end the loop as Stop would
  };
  auto runner = New(std::move(opts));
  ASSERT_TRUE(runner.has_value());
  EXPECT_FALSE((*runner)->Start().has_value()) << "a dead gateway fails Start";
  LocalRunnerTestPeer::core(**runner).reconnectLoop();
  const std::vector<std::chrono::milliseconds> want = {300ms, 600ms, 1200ms, 2400ms, 4800ms, 9600ms, 9600ms, 9600ms};
  EXPECT_EQ(waits, want);
}

TEST_F(RunnerGatewayTest, FailedStartLeavesNoReconnectThread) {
  gw.StopListening();
  Options opts = baseOptions();
  opts.AutoReconnect = true;
  auto runner = New(std::move(opts));
  ASSERT_TRUE(runner.has_value());
  EXPECT_FALSE((*runner)->Start().has_value());
  EXPECT_EQ(LocalRunnerTestPeer::core(**runner).tasks.Running(), 0u);
}

TEST_F(RunnerGatewayTest, ConnectionAfterStopIsClosedAtOnce) {
  auto runner = New(baseOptions());
  ASSERT_TRUE(runner.has_value());
  (*runner)->Stop();
  auto st = LocalRunnerTestPeer::core(**runner).connectOnce();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "runner stopped");
  ASSERT_TRUE(gw.WaitUpgrades(1));
  auto frame = gw.WaitClose(0);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->code, 1000);
  EXPECT_EQ(frame->reason, "runner shutting down");
  std::lock_guard lock(logMu);
  EXPECT_TRUE(logs.empty()) << "a refused connection is not reported as connected";
}

TEST_F(RunnerGatewayTest, StopClosesTheConnectionCancelsCallsAndSendsNothingMore) {
  HeldTool tool;
  Options opts = baseOptions();
  opts.AutoReconnect = true;
  opts.Dispatch = tool.dispatcher();
  auto runner = started(std::move(opts));
  auto& core = LocalRunnerTestPeer::core(*runner);
  gw.Send(0, executeText("c1", "Probe", false));
  ASSERT_TRUE(waitUntil([&] { return tool.runs() == 1; }));
  const size_t before = barrier();

  runner->Stop();
  runner->Stop();
  auto frame = gw.WaitClose(0);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->code, 1000);
  EXPECT_EQ(frame->reason, "runner shutting down");
  EXPECT_TRUE(tool.context(0).Done());
  ASSERT_TRUE(waitUntil([&] { return core.tasks.Running() == 0; })) << "the call and the reconnect thread end";
  {
    std::lock_guard lock(core.mu);
    EXPECT_EQ(core.ledger.at("c1").status, kLedgerDone);
  }
  EXPECT_EQ(gw.Messages().size(), before) << "nothing is sent after Stop";
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(gw.Upgrades(), 1u) << "a stopped runner never connects again";
}

}  // namespace
}  // namespace zu::runner
