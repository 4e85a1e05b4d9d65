// The runner against a gateway over a real WebSocket: the handshake, what it answers and
// when, reconnecting, and stopping.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/json.h"
#include "base/scope_guard.h"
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
using testing::CancelText;
using testing::ExecuteText;
using testing::HeldTool;
using testing::MiniGateway;
using testing::StatusQueryText;
using testing::WaitUntil;

// One envelope the runner sent, with its payload parsed.
struct Sent {
  // The gateway's connection number, which tells an answer sent before a reconnect from one sent
  // after it.
  size_t conn;
  protocol::Envelope env;
  base::Json payload;
};

// Keeps the order of arrival. A message that is not an envelope fails the test but is skipped, so
// the remaining ones can still be looked at.
std::vector<Sent> SentBy(const MiniGateway& gw) {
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

// Takes a fresh snapshot on each call, which is why tests can poll it inside `WaitUntil`. The ""
// default makes a result without a call_id count as no match instead of throwing.
std::vector<Sent> ResultsFor(const MiniGateway& gw, const std::string& callId) {
  std::vector<Sent> out;
  for (auto& s : SentBy(gw)) {
    if (s.env.type == protocol::msg::kToolResult && s.payload.value("call_id", "") == callId) out.push_back(s);
  }
  return out;
}

// Connects a real runner to a `MiniGateway` and collects its log lines. Tests usually call
// `Started`, send envelopes as the gateway, and use `Barrier` before claiming that something was
// not sent.
class RunnerGatewayTest : public ::testing::Test {
 protected:
  Options BaseOptions() {
    Options opts;
    opts.endpoint.wsUrl = gw_.Url();
    opts.endpoint.sessionId = "sess-1";
    // The blanks around the token are there to be trimmed; the handshake test expects "Bearer
    // runner-token".
    opts.endpoint.token = "  runner-token  ";
    opts.workspaceRoot = ::testing::TempDir();
    opts.backupDir = ::testing::TempDir();
    // The connection's life is under test here, not the commands: no sandbox to start per runner,
    // whose start competes for the machine with the timings these tests wait on.
    opts.sandbox.mode = SandboxMode::kOff;
    opts.logFn = [this](std::string_view level, std::string_view message) {
      // The callback may run on a thread other than the test's, so the tests read `logs_` under
      // the same lock.
      std::lock_guard lock(logMu_);
      logs_.push_back(std::string(level) + ": " + std::string(message));
    };
    return opts;
  }
  std::unique_ptr<LocalRunner> Started(Options opts) {
    auto runner = New(std::move(opts));
    EXPECT_TRUE(runner.has_value());
    auto st = (*runner)->Start();
    EXPECT_TRUE(st.has_value()) << st.error().Text();
    // The gateway records a connection only after its answer has gone out, so `Start` can return
    // slightly earlier. Waiting here makes connection 0 usable for the test.
    EXPECT_TRUE(gw_.WaitUpgrades(1));
    return std::move(*runner);
  }
  // The gateway's status query for a call nobody knows is answered on the runner's read
  // thread in order: once its answer is in, everything sent before it has been handled.
  size_t Barrier(size_t conn = 0) {
    // A new identifier each time (barrier-1, barrier-2, ...), so the answer to an earlier barrier
    // cannot satisfy this one.
    const std::string id = "barrier-" + std::to_string(++barriers_);
    gw_.Send(conn, StatusQueryText(id));
    EXPECT_TRUE(WaitUntil([&] { return !ResultsFor(gw_, id).empty(); }));
    // This count includes the barrier's own answer.
    return gw_.Messages().size();
  }

  MiniGateway gw_;
  std::mutex logMu_;
  std::vector<std::string> logs_;
  int barriers_ = 0;
};

TEST_F(RunnerGatewayTest, HandshakeCarriesRoleSessionAndBearerToken) {
  auto runner = Started(BaseOptions());
  auto up = gw_.UpgradeOf(0);
  // `Url` gives only host and port, so the path and both query parameters come from the runner.
  EXPECT_EQ(up.target, "/ws?role=runner&session_id=sess-1");
  EXPECT_EQ(up.headers["authorization"], "Bearer runner-token");
  std::lock_guard lock(logMu_);
  ASSERT_EQ(logs_.size(), 1u);
  EXPECT_EQ(logs_[0], "info: LocalRunner connected (workspace=" + runner->WorkspaceRoot() + ")");
}

TEST_F(RunnerGatewayTest, BlankTokenSendsNoAuthorization) {
  Options opts = BaseOptions();
  opts.endpoint.token = " \t ";
  auto runner = Started(std::move(opts));
  EXPECT_EQ(gw_.UpgradeOf(0).headers.count("authorization"), 0u);
}

TEST_F(RunnerGatewayTest, RepeatWhileRunningGetsExactlyOneResultAndLaterTheStoredOne) {
  // Declared before the runner, and so destroyed after it; the dispatcher holds a pointer to this
  // object.
  HeldTool tool;
  Options opts = BaseOptions();
  opts.dispatch = tool.Dispatcher();
  auto runner = Started(std::move(opts));
  auto& core = LocalRunnerTestPeer::Core(*runner);

  gw_.Send(0, ExecuteText("c1", "Probe", false));
  // The repeat has to find the first run in progress, so it is sent only once that run has
  // started.
  ASSERT_TRUE(WaitUntil([&] { return tool.Runs() == 1; }));
  gw_.Send(0, ExecuteText("c1", "Probe", false, 2));
  gw_.Send(0, StatusQueryText("c1"));  // running and not idempotent: no answer
  Barrier();
  // One task is the first run itself. The barrier shows that the repeat and the query were
  // handled, so neither of them left a task of its own.
  ASSERT_TRUE(WaitUntil([&] { return core.tasks.Running() == 1; }));
  EXPECT_TRUE(ResultsFor(gw_, "c1").empty());

  tool.ReleaseAll();
  ASSERT_TRUE(WaitUntil([&] { return ResultsFor(gw_, "c1").size() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return core.tasks.Running() == 0; }));
  // A second, unwanted result would have been sent by now. The barrier brings it in before the
  // count below is checked.
  Barrier();
  auto first = ResultsFor(gw_, "c1");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].payload["output"], "run 1");
  ASSERT_TRUE(first[0].payload.contains("duration_ms"));

  // The chunk of the run went out with call_id, stream and chunk, and no offset.
  bool sawChunk = false;
  for (const auto& s : SentBy(gw_)) {
    if (s.env.type != protocol::msg::kToolOutputChunk) continue;
    sawChunk = true;
    // The whole payload is compared, so an added field such as an offset would fail here.
    EXPECT_EQ(s.payload, base::Json::parse(R"({"call_id":"c1","stream":"stdout","chunk":"started 1"})"));
  }
  EXPECT_TRUE(sawChunk);

  // Delivered again after it finished: the stored result, first duration included, no run.
  gw_.Send(0, ExecuteText("c1", "Probe", false, 3));
  ASSERT_TRUE(WaitUntil([&] { return ResultsFor(gw_, "c1").size() == 2; }));
  auto both = ResultsFor(gw_, "c1");
  // Equal payloads rule out a new run, which would answer "run 2".
  EXPECT_EQ(both[1].payload, first[0].payload);
  EXPECT_EQ(tool.Runs(), 1u);
}

TEST_F(RunnerGatewayTest, IdempotentCallRunsTwiceWithTwoResults) {
  HeldTool tool;
  Options opts = BaseOptions();
  opts.dispatch = tool.Dispatcher();
  auto runner = Started(std::move(opts));

  gw_.Send(0, ExecuteText("c1", "Probe", true));
  gw_.Send(0, ExecuteText("c1", "Probe", true, 2));
  ASSERT_TRUE(WaitUntil([&] { return tool.Runs() == 2; }));
  // Idempotent calls have no "running" entry: the runner knows nothing of it yet.
  gw_.Send(0, StatusQueryText("c1"));
  // Both runs are still held, so this first result can only be the answer to the query. That fixes
  // the positions used below: index 0 is the query's answer, 1 and 2 are the runs.
  ASSERT_TRUE(WaitUntil([&] { return ResultsFor(gw_, "c1").size() == 1; }));
  EXPECT_EQ(ResultsFor(gw_, "c1")[0].payload["error"]["code"], "UNKNOWN_STATE");

  tool.ReleaseAll();
  ASSERT_TRUE(WaitUntil([&] { return ResultsFor(gw_, "c1").size() == 3; }));
  auto results = ResultsFor(gw_, "c1");
  std::vector<std::string> outputs = {results[1].payload.value("output", ""), results[2].payload.value("output", "")};
  // Both runs are released together and may finish in either order.
  std::sort(outputs.begin(), outputs.end());
  EXPECT_EQ(outputs, (std::vector<std::string>{"run 1", "run 2"}));
}

TEST_F(RunnerGatewayTest, StatusQueryForUnknownCallAndCancelForUnknownCall) {
  auto runner = Started(BaseOptions());
  gw_.Send(0, CancelText("ghost"));  // no answer, no effect
  gw_.Send(0, StatusQueryText("ghost"));
  ASSERT_TRUE(WaitUntil([&] { return ResultsFor(gw_, "ghost").size() == 1; }));
  Barrier();
  auto sent = SentBy(gw_);
  // One answer for "ghost" and one for the barrier; a third message would be an answer to the
  // cancel.
  ASSERT_EQ(sent.size(), 2u) << "the cancel must not be answered";
  EXPECT_EQ(sent[0].env.type, protocol::msg::kToolResult);
  EXPECT_EQ(
      sent[0].payload,
      base::Json::parse(
          R"({"call_id":"ghost","ok":false,"error":{"code":"UNKNOWN_STATE","message":"no record of call_id ghost on runner"}})"));
  // Numbered from 1 with the session's identifier.
  EXPECT_EQ(sent[0].env.seq, 1);
  EXPECT_EQ(sent[1].env.seq, 2);
  EXPECT_EQ(sent[0].env.sessionId, "sess-1");
}

TEST_F(RunnerGatewayTest, LowerCaseToolNameIsUnsupported) {
  auto runner = Started(BaseOptions());  // the real dispatcher
  // Tool names are matched by case: a later test runs "Read" successfully through the same
  // dispatcher.
  gw_.Send(0, ExecuteText("c9", "read", false));
  ASSERT_TRUE(WaitUntil([&] { return ResultsFor(gw_, "c9").size() == 1; }));
  auto result = ResultsFor(gw_, "c9")[0].payload;
  EXPECT_EQ(result["tool"], "read");
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["error"]["code"], "INVALID_ARGS");
  EXPECT_EQ(result["error"]["message"], "unsupported tool \"read\"");
}

// File text and command output are raw bytes: on the wire each byte that is not part of
// valid UTF-8 becomes one U+FFFD, in a result and in an output chunk alike.
TEST_F(RunnerGatewayTest, InvalidBytesReachTheGatewayAsOneReplacementEach) {
  // `mkdtemp` writes the final name over the X's, so this must be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/zu-runner-utf8-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string ws = tmpl;
  const base::ScopeGuard cleanup([&ws] {
    std::error_code ec;
    std::filesystem::remove_all(ws, ec);
  });
  { std::ofstream(ws + "/cut.txt", std::ios::binary) << "ab\xe2\x82\n"; }
  Options opts = BaseOptions();
  opts.workspaceRoot = ws;
  auto runner = Started(std::move(opts));

  // Builds the envelope here because `ExecuteText` always sends an empty input, while these tools
  // need a path or a command.
  auto send = [&](const std::string& callId, const std::string& tool, base::Json input) {
    protocol::ToolExecutePayload call;
    call.callId = callId;
    call.tool = tool;
    call.input = std::move(input);
    gw_.Send(0, protocol::EncodeEnvelope(
                    *protocol::NewEnvelope("sess-1", 1, std::string(protocol::msg::kToolExecute), call)));
  };
  send("read", "Read", {{"path", "cut.txt"}});
  // After C++ unescaping the shell gets printf 'ab\342\202\n'. printf turns the octal escapes into
  // the bytes 0xE2 0x82, the same content as the file.
  send("bash", "Bash", {{"command", "printf 'ab\\342\\202\\n'"}});
  ASSERT_TRUE(WaitUntil([&] { return !ResultsFor(gw_, "read").empty() && !ResultsFor(gw_, "bash").empty(); }));

  // 0xE2 0x82 starts a three-byte character that the newline cuts short. Each of the two bytes
  // becomes its own U+FFFD (EF BF BD), so one replacement for the pair would fail.
  const std::string want = "ab\xEF\xBF\xBD\xEF\xBF\xBD\n";
  const base::Json read = ResultsFor(gw_, "read")[0].payload;
  ASSERT_EQ(read["ok"], true) << read.dump();
  EXPECT_EQ(read["output"], want);
  const base::Json bash = ResultsFor(gw_, "bash")[0].payload;
  ASSERT_EQ(bash["ok"], true) << bash.dump();
  EXPECT_EQ(bash["output"], want);
  // Joined before comparing, so it does not matter how the output was cut into chunks. `Read` must
  // add none, or the text would be longer than expected.
  std::string chunks;
  for (const auto& sent : SentBy(gw_)) {
    if (sent.env.type == protocol::msg::kToolOutputChunk) chunks += sent.payload["chunk"].get<std::string>();
  }
  EXPECT_EQ(chunks, want);
}

TEST_F(RunnerGatewayTest, ReconnectsAbout300msAfterTheGatewayDrops) {
  auto runner = Started([&] {
    Options opts = BaseOptions();
    opts.autoReconnect = true;
    return opts;
  }());
  // Taken before the drop, so the measured time cannot come out shorter than the runner's real
  // wait.
  const auto dropped = MiniGateway::Clock::now();
  gw_.Drop(0);
  ASSERT_TRUE(gw_.WaitUpgrades(2, 5000ms));
  const auto waited = gw_.UpgradeOf(1).at - dropped;
  // The expected delay is 300 ms. The lower bound leaves 10 ms for timer inaccuracy, and the upper
  // one leaves room for a busy machine.
  EXPECT_GE(waited, 290ms);
  EXPECT_LT(waited, 2000ms);
  EXPECT_EQ(gw_.UpgradeOf(1).target, "/ws?role=runner&session_id=sess-1");
  // The new connection serves calls; numbering goes on from the old one.
  gw_.Send(1, StatusQueryText("after"));
  ASSERT_TRUE(WaitUntil([&] { return ResultsFor(gw_, "after").size() == 1; }));
  // Connection 1 is the second one accepted, so the answer did not come over the dropped one.
  EXPECT_EQ(ResultsFor(gw_, "after")[0].conn, 1u);
}

TEST_F(RunnerGatewayTest, ResultMadeWhileDisconnectedIsDeliveredOnALaterStatusQuery) {
  HeldTool tool;
  base::Signal mayReconnect;
  std::atomic<int> waits{0};
  Options opts = BaseOptions();
  opts.autoReconnect = true;
  opts.dispatch = tool.Dispatcher();
  // Replaces the timed back-off with a wait that the test ends. Returning true ends the reconnect
  // loop, so the hook also looks at `stop` every 5 ms; otherwise stopping the runner could hang
  // while the test still holds it here.
  opts.waitBeforeReconnect = [&](std::chrono::milliseconds, const base::Signal& stop) {
    ++waits;
    while (!mayReconnect.WaitFor(5ms)) {
      if (stop.Fired()) return true;
    }
    return stop.Fired();
  };
  auto runner = Started(std::move(opts));
  auto& core = LocalRunnerTestPeer::Core(*runner);

  gw_.Send(0, ExecuteText("c1", "Probe", false));
  ASSERT_TRUE(WaitUntil([&] { return tool.Runs() == 1; }));
  gw_.Drop(0);
  // The hook has been entered, so the runner has noticed the drop. Only then is the tool released,
  // which makes sure its result appears while there is no connection.
  ASSERT_TRUE(WaitUntil([&] { return waits.load() == 1; }));  // down, waiting to reconnect
  tool.ReleaseAll();
  // Two tasks were running, the call and the reconnect thread. A count of 1 means the call has
  // finished and its result has been dealt with.
  ASSERT_TRUE(WaitUntil([&] { return core.tasks.Running() == 1; }));  // only the reconnect thread is left
  EXPECT_TRUE(ResultsFor(gw_, "c1").empty());

  mayReconnect.Fire();
  ASSERT_TRUE(gw_.WaitUpgrades(2));
  gw_.Send(1, StatusQueryText("c1"));
  ASSERT_TRUE(WaitUntil([&] { return ResultsFor(gw_, "c1").size() == 1; }));
  auto result = ResultsFor(gw_, "c1")[0];
  EXPECT_EQ(result.conn, 1u);
  // "run 1" shows that the result made during the outage was delivered and the tool did not run
  // again.
  EXPECT_EQ(result.payload["output"], "run 1");
}

TEST_F(RunnerGatewayTest, BackOffAgainstADeadGateway) {
  gw_.StopListening();  // nothing answers on this port any more
  std::vector<std::chrono::milliseconds> waits;
  Options opts = BaseOptions();
  // Records each delay and returns at once, so the test sees the whole sequence without waiting
  // for it.
  opts.waitBeforeReconnect = [&](std::chrono::milliseconds delay, const base::Signal&) {
    waits.push_back(delay);
    return waits.size() == 8;  // enough seen: end the loop as Stop would
  };
  auto runner = New(std::move(opts));
  ASSERT_TRUE(runner.has_value());
  EXPECT_FALSE((*runner)->Start().has_value()) << "a dead gateway fails Start";
  // Called directly on the test's thread, so `waits` needs no lock and the loop has ended when the
  // call returns.
  LocalRunnerTestPeer::Core(**runner).ReconnectLoop();
  // Doubles from 300 ms up to 9600 ms (300 x 32) and then stays there; the last two entries check
  // that limit.
  const std::vector<std::chrono::milliseconds> want = {300ms, 600ms, 1200ms, 2400ms, 4800ms, 9600ms, 9600ms, 9600ms};
  EXPECT_EQ(waits, want);
}

TEST_F(RunnerGatewayTest, FailedStartLeavesNoReconnectThread) {
  gw_.StopListening();
  Options opts = BaseOptions();
  // Switched on so that the zero below means something: with it off, no reconnect thread would be
  // expected anyway.
  opts.autoReconnect = true;
  auto runner = New(std::move(opts));
  ASSERT_TRUE(runner.has_value());
  EXPECT_FALSE((*runner)->Start().has_value());
  EXPECT_EQ(LocalRunnerTestPeer::Core(**runner).tasks.Running(), 0u);
}

TEST_F(RunnerGatewayTest, ConnectionAfterStopIsClosedAtOnce) {
  auto runner = New(BaseOptions());
  ASSERT_TRUE(runner.has_value());
  (*runner)->Stop();
  // Calls the connect step directly after `Stop`, the same order as when a stop overtakes a
  // reconnect in progress. The handshake still completes, as the upgrade below shows, and the
  // runner must then close the connection itself.
  auto st = LocalRunnerTestPeer::Core(**runner).ConnectOnce();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "runner stopped");
  ASSERT_TRUE(gw_.WaitUpgrades(1));
  auto frame = gw_.WaitClose(0);
  // Checked with ASSERT because the lines below read the optional's value.
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->code, 1000);
  EXPECT_EQ(frame->reason, "runner shutting down");
  std::lock_guard lock(logMu_);
  EXPECT_TRUE(logs_.empty()) << "a refused connection is not reported as connected";
}

TEST_F(RunnerGatewayTest, StopClosesTheConnectionCancelsCallsAndSendsNothingMore) {
  HeldTool tool;
  Options opts = BaseOptions();
  opts.autoReconnect = true;
  opts.dispatch = tool.Dispatcher();
  auto runner = Started(std::move(opts));
  auto& core = LocalRunnerTestPeer::Core(*runner);
  gw_.Send(0, ExecuteText("c1", "Probe", false));
  ASSERT_TRUE(WaitUntil([&] { return tool.Runs() == 1; }));
  // Covers the run's "started 1" chunk too: `HeldTool` counts a run only after its chunk was sent,
  // so the chunk comes before the barrier's answer.
  const size_t before = Barrier();

  runner->Stop();
  // A second stop must change nothing; the checks below expect the normal close code and reason.
  runner->Stop();
  auto frame = gw_.WaitClose(0);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->code, 1000);
  EXPECT_EQ(frame->reason, "runner shutting down");
  // Nobody releases the tool in this test, so cancelling its context is the only way for the run
  // to end.
  EXPECT_TRUE(tool.Context(0).Done());
  ASSERT_TRUE(WaitUntil([&] { return core.tasks.Running() == 0; })) << "the call and the reconnect thread end";
  {
    // The ledger is shared with the runner's own threads, so it is read under the core's lock.
    std::lock_guard lock(core.mu);
    // The cancelled call is still recorded as done although its result is not sent.
    EXPECT_EQ(core.ledger.at("c1").status, kLedgerDone);
  }
  EXPECT_EQ(gw_.Messages().size(), before) << "nothing is sent after Stop";
  // Longer than the first back-off of 300 ms, so a reconnect that was still pending would show up
  // in the count.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(gw_.Upgrades(), 1u) << "a stopped runner never connects again";
}

}  // namespace
}  // namespace zu::runner
