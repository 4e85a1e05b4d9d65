// The runner's ledger, cancellation and shutdown, driven through its message handler with
// no connection: results are then only recorded, and the tool is one the test holds.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "runner/core/runner.h"
#include "runner/core/runner_core.h"
#include "runner_fixture.h"

namespace zu::runner {
namespace {

using namespace std::chrono_literals;
using testing::CancelText;
using testing::ExecuteText;
using testing::HeldTool;
using testing::StatusQueryText;
using testing::WaitUntil;

// Each test drives the runner through HandleRawMessage and then reads Core directly, which
// LocalRunnerTestPeer opens to it. Calls run on threads of their own, so a test first waits for a
// number of runs or for Idle, and only then checks the ledger. Tests declare the tool before the
// runner: locals are destroyed in reverse order, so the runner goes first, while the tool its
// calls use still exists.
class RunnerTest : public ::testing::Test {
 protected:
  std::unique_ptr<LocalRunner> MakeRunner(HeldTool& tool, std::chrono::milliseconds grace = 3000ms,
                                          CallObserver observer = {}) {
    Options opts;
    opts.endpoint.wsUrl = "ws://127.0.0.1:1";
    opts.endpoint.sessionId = "sess-1";
    opts.workspaceRoot = ::testing::TempDir();
    opts.backupDir = ::testing::TempDir();
    opts.dispatch = tool.Dispatcher();
    opts.shutdownGrace = grace;
    opts.observer = std::move(observer);
    auto runner = New(std::move(opts));
    EXPECT_TRUE(runner.has_value());
    return std::move(*runner);
  }
  static LocalRunner::Core& Core(LocalRunner& r) { return LocalRunnerTestPeer::Core(r); }
  // Returns a copy taken under mu, so the caller can look at it without the lock while call
  // threads go on changing the ledger. Empty means that the ledger has no entry for the id, which
  // is different from an entry whose status is kLedgerRunning.
  static std::optional<LedgerEntry> Entry(LocalRunner& r, const std::string& id) {
    auto& c = Core(r);
    std::lock_guard lock(c.mu);
    auto it = c.ledger.find(id);
    if (it == c.ledger.end()) return std::nullopt;
    return it->second;
  }
  // A call records its result before its task ends, so once this is true the ledger entries are
  // final and can be compared.
  static bool Idle(LocalRunner& r) { return Core(r).tasks.Running() == 0; }
  // Delivers a call and waits until the tool has started `runsAfter` runs in all.
  static void Deliver(LocalRunner& r, HeldTool& tool, const std::string& id, bool idempotent, size_t runsAfter) {
    // The count is a total over the tool's life and is compared for equality: with two runs
    // already started, the next delivery has to pass 3.
    Core(r).HandleRawMessage(ExecuteText(id, "Probe", idempotent));
    ASSERT_TRUE(WaitUntil([&] { return tool.Runs() == runsAfter; }));
  }
};

// However many calls arrive, only so many run at once: each holds a thread. Beyond that a
// new call is turned away at once, while repeats of known calls are handled as always.
TEST_F(RunnerTest, CallsBeyondTheLimitAreTurnedAwayNotStarted) {
  HeldTool tool;
  auto runner = MakeRunner(tool);
  auto& c = Core(*runner);
  // Has to equal the runner's own limit. If the runner allowed more, "one-more" would start; if it
  // allowed fewer, Deliver would wait in vain for the last runs.
  constexpr size_t kLimit = 64;
  // Each Deliver waits for its own run, so after the loop all 64 calls are known to be held inside
  // the tool and every place is taken.
  for (size_t i = 1; i <= kLimit; ++i) Deliver(*runner, tool, "c" + std::to_string(i), false, i);

  c.HandleRawMessage(ExecuteText("one-more", "Probe", false));
  // A repeat of a running, non-idempotent call needs no thread, so being at the limit makes no
  // difference to it: its entry stays as it was.
  c.HandleRawMessage(ExecuteText("c1", "Probe", false));
  EXPECT_EQ(c.tasks.Running(), kLimit) << "a thread was started past the limit";
  EXPECT_EQ(tool.Runs(), kLimit);
  EXPECT_FALSE(Entry(*runner, "one-more").has_value()) << "a call turned away must stay free to run later";
  EXPECT_EQ(Entry(*runner, "c1")->status, kLedgerRunning);

  tool.ReleaseAll();
  ASSERT_TRUE(WaitUntil([&] { return Idle(*runner); }));
  // This is run 65, not 66: the delivery that was turned away never reached the tool and left no
  // entry that would make this one count as a repeat.
  Deliver(*runner, tool, "one-more", false, kLimit + 1);
  tool.ReleaseAll();
  ASSERT_TRUE(WaitUntil([&] { return Idle(*runner); }));
  EXPECT_EQ(Entry(*runner, "one-more")->status, kLedgerDone);
}

// Many calls with large results keep only a budget's worth of them for repeated deliveries.
TEST_F(RunnerTest, LargeResultsAreKeptWithinTheLedgerBudget) {
  HeldTool tool;
  Options opts;
  opts.endpoint.wsUrl = "ws://127.0.0.1:1";
  opts.endpoint.sessionId = "sess-1";
  opts.workspaceRoot = ::testing::TempDir();
  opts.backupDir = ::testing::TempDir();
  // One result fills an eighth of the budget, so the 16 calls produce twice the budget and 8
  // results can stay. The constant is static so that the lambda below can use it without a
  // capture.
  static constexpr size_t kLarge = kLedgerResultBudgetBytes / 8;
  // Twice what the budget holds: half of the results must give their memory back.
  constexpr int kCalls = 16;
  // Returns at once instead of holding the call, as this test is about what remains after the
  // calls have finished.
  opts.dispatch = [](const ToolCall& call) {
    protocol::ToolResultPayload r;
    r.callId = call.payload.callId;
    r.tool = call.payload.tool;
    r.ok = true;
    r.output.assign(kLarge, 'x');
    return r;
  };
  auto made = New(std::move(opts));
  ASSERT_TRUE(made.has_value());
  auto& c = Core(**made);
  // Sent without waiting in between: 16 calls are well below the limit of 64 running at once, so
  // none is turned away.
  for (int i = 0; i < kCalls; ++i) c.HandleRawMessage(ExecuteText("big-" + std::to_string(i), "Read", false));
  ASSERT_TRUE(WaitUntil([&] { return Idle(**made); }, 60000ms));
  // Declared after the runner, so at the end of the test the lock is released before the runner is
  // destroyed.
  std::lock_guard lock(c.mu);
  size_t held = 0;
  size_t kept = 0;
  for (const auto& [id, e] : c.ledger) {
    EXPECT_EQ(e.status, kLedgerDone) << id;
    // The ok flag tells the two kinds apart: an entry whose output was dropped keeps the status
    // done, but its result is no longer ok. Capacity is summed rather than size because it is the
    // memory really occupied.
    if (e.result.ok) {
      held += e.result.output.capacity();
      ++kept;
    } else {
      // A dropped output gives its memory back, not only its length.
      EXPECT_LT(e.result.output.capacity(), 64u) << id;
    }
  }
  // Dropping an output does not drop the entry, so all 16 ids are still known as finished.
  EXPECT_EQ(c.ledger.size(), static_cast<size_t>(kCalls));
  EXPECT_LE(held, kLedgerResultBudgetBytes);
  EXPECT_EQ(kept, kLedgerResultBudgetBytes / kLarge);
}

// A non-idempotent call must take effect once only, so a second delivery of its id may not reach
// the tool, neither during the run nor after it.
TEST_F(RunnerTest, NonIdempotentRepeatWhileRunningDoesNotRunAgain) {
  HeldTool tool;
  auto runner = MakeRunner(tool);
  auto& c = Core(*runner);
  Deliver(*runner, tool, "c1", false, 1);
  EXPECT_EQ(Entry(*runner, "c1")->status, kLedgerRunning);

  c.HandleRawMessage(ExecuteText("c1", "Probe", false));
  ASSERT_TRUE(WaitUntil([&] { return c.tasks.Running() == 1; })) << "the repeat should return at once";
  // The first run is still held here, so a second one would show as a count of 2.
  EXPECT_EQ(tool.Runs(), 1u);

  tool.ReleaseAll();
  ASSERT_TRUE(WaitUntil([&] { return Idle(*runner); }));
  auto done = Entry(*runner, "c1");
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->status, kLedgerDone);
  // The tool numbers its outputs by run, so "run 1" shows that the entry holds the result of the
  // first and only run.
  EXPECT_EQ(done->result.output, "run 1");

  // Delivered after it finished: answered from the ledger, not run.
  c.HandleRawMessage(ExecuteText("c1", "Probe", false));
  ASSERT_TRUE(WaitUntil([&] { return Idle(*runner); }));
  EXPECT_EQ(tool.Runs(), 1u);
  EXPECT_EQ(Entry(*runner, "c1")->result.output, "run 1");
}

TEST_F(RunnerTest, ObserverSeesEachRunStartBeforeTheToolAndEndWithItsResult) {
  HeldTool tool;
  // The callbacks run while the test thread is busy elsewhere, so they and the final comparison
  // all take this mutex.
  std::mutex mu;
  std::vector<std::string> seen;  // guarded by mu
  CallObserver observer;
  observer.started = [&](const protocol::ToolExecutePayload& call) {
    std::lock_guard lock(mu);
    // The run count is put into the text to prove the order: "runs=0" can only be written if the
    // tool had not yet started its first run.
    seen.push_back("start " + call.callId + " " + call.tool + " runs=" + std::to_string(tool.Runs()));
  };
  observer.ended = [&](const protocol::ToolResultPayload& result) {
    std::lock_guard lock(mu);
    seen.push_back("end " + result.callId + " " + result.output);
  };
  auto runner = MakeRunner(tool, 3000ms, observer);
  auto& c = Core(*runner);
  Deliver(*runner, tool, "c1", false, 1);
  tool.ReleaseAll();
  ASSERT_TRUE(WaitUntil([&] { return Idle(*runner); }));
  // Delivered again after it finished: answered from the ledger, which is not a run.
  c.HandleRawMessage(ExecuteText("c1", "Probe", false));
  ASSERT_TRUE(WaitUntil([&] { return Idle(*runner); }));
  std::lock_guard lock(mu);
  // The whole list is compared, so a callback made for the repeated delivery would show up as a
  // third element.
  EXPECT_EQ(seen, (std::vector<std::string>{"start c1 Probe runs=0", "end c1 run 1"}));
}

// An exception that left a thread's function would end the process. The runner has to contain
// both: one from started may not keep the tool from running, and one from ended may not lose the
// result.
TEST_F(RunnerTest, AThrowingObserverLeavesTheCallToFinish) {
  HeldTool tool;
  CallObserver observer;
  observer.started = [](const protocol::ToolExecutePayload&) { throw std::runtime_error("observer broke"); };
  observer.ended = [](const protocol::ToolResultPayload&) { throw std::runtime_error("observer broke"); };
  auto runner = MakeRunner(tool, 3000ms, observer);
  Deliver(*runner, tool, "c1", false, 1);
  tool.ReleaseAll();
  ASSERT_TRUE(WaitUntil([&] { return Idle(*runner); }));
  auto done = Entry(*runner, "c1");
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->status, kLedgerDone);
  EXPECT_EQ(done->result.output, "run 1");
}

// Idempotent calls may overlap under one id. Both orders of finishing are tried, since keeping the
// first result, or that of the latest delivery, would pass in one order but not in both.
TEST_F(RunnerTest, IdempotentCallsRunEveryTimeAndTheLastToFinishIsKept) {
  for (bool firstFinishesFirst : {true, false}) {
    SCOPED_TRACE(firstFinishesFirst ? "first finishes first" : "second finishes first");
    HeldTool tool;
    auto runner = MakeRunner(tool);
    auto& c = Core(*runner);
    Deliver(*runner, tool, "c1", true, 1);
    Deliver(*runner, tool, "c1", true, 2);
    EXPECT_FALSE(Entry(*runner, "c1").has_value()) << "idempotent calls get no running entry";

    if (firstFinishesFirst) {
      tool.ReleaseNext();
      // Run 1 must be completely over before the other is released; otherwise the two could record
      // their results in either order and the expected output would be a matter of luck.
      ASSERT_TRUE(WaitUntil([&] { return c.tasks.Running() == 1; }));
      tool.ReleaseAll();
    } else {
      // Contexts are counted from 0, so index 1 is the second run. Cancelling it is how it ends
      // while the first is still held.
      tool.Context(1).Cancel();  // the second run ends first
      ASSERT_TRUE(WaitUntil([&] { return c.tasks.Running() == 1; }));
      tool.ReleaseAll();
    }
    ASSERT_TRUE(WaitUntil([&] { return Idle(*runner); }));
    // The later finisher overwrites the entry: when run 2 was cancelled early, its result is
    // recorded first and then replaced by "run 1".
    EXPECT_EQ(Entry(*runner, "c1")->result.output, firstFinishesFirst ? "run 2" : "run 1");

    // Even after it finished, an idempotent call runs again.
    c.HandleRawMessage(ExecuteText("c1", "Probe", true));
    // Nothing releases this third run separately, so the wait relies on the earlier ReleaseAll
    // letting later runs through too.
    ASSERT_TRUE(WaitUntil([&] { return Idle(*runner) && tool.Runs() == 3; }));
  }
}

// Pruning happens when a new call meets a full ledger and removes finished entries only. With 1000
// finished, 201 go, 799 stay and the new one makes 800. With 1000 running there is nothing to
// remove, so the ledger grows to 1001.
TEST_F(RunnerTest, LedgerPrunesFinishedCallsForANewOne) {
  struct Case {
    std::string name;
    bool running;
    size_t want;
  } cases[] = {
      {"1000 finished: 799 remain, then the new call", false, 800},
      {"1000 running: nothing is deleted", true, 1001},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    HeldTool tool;
    auto runner = MakeRunner(tool);
    auto& c = Core(*runner);
    {
      // The entries are written straight into the ledger rather than made by 1000 calls. The block
      // gives mu back before Deliver, because handling the new call needs the ledger as well.
      std::lock_guard lock(c.mu);
      for (int i = 0; i < 1000; ++i) {
        c.ledger["old-" + std::to_string(i)] = LedgerEntry{k.running ? kLedgerRunning : kLedgerDone, {}};
      }
    }
    Deliver(*runner, tool, "fresh", false, 1);
    {
      std::lock_guard lock(c.mu);
      // Checked while "fresh" is still held by the tool, so this is the size right after its entry
      // was added.
      EXPECT_EQ(c.ledger.size(), k.want);
      EXPECT_EQ(c.ledger.count("fresh"), 1u);
    }
    tool.ReleaseAll();
    ASSERT_TRUE(WaitUntil([&] { return Idle(*runner); }));
  }
}

TEST_F(RunnerTest, CancelReachesEveryRunOfTheCallAndNothingElse) {
  HeldTool tool;
  auto runner = MakeRunner(tool);
  auto& c = Core(*runner);
  // The two deliveries of c1 are not waited for one by one, so the three runs may start in any
  // order. That is why the checks below ask the tool which call each index belongs to.
  c.HandleRawMessage(ExecuteText("c1", "Probe", true));
  c.HandleRawMessage(ExecuteText("c1", "Probe", true));
  Deliver(*runner, tool, "c2", false, 3);

  c.HandleRawMessage(CancelText("nobody"));
  for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(tool.Context(i).Done());

  c.HandleRawMessage(CancelText("c1"));
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tool.Context(i).Done(), tool.CallId(i) == "c1");
  }
  // Both runs of c1 end through their cancelled contexts, and the one left is c2, which nobody has
  // released.
  ASSERT_TRUE(WaitUntil([&] { return c.tasks.Running() == 1; }));
  {
    std::lock_guard lock(c.mu);
    EXPECT_EQ(c.cancels.count("c1"), 0u) << "finished runs leave no cancel behind";
    EXPECT_EQ(c.cancels.count("c2"), 1u);
  }
  c.HandleRawMessage(CancelText("c2"));
  ASSERT_TRUE(WaitUntil([&] { return Idle(*runner); }));
  // A cancelled call still gets a finished entry, with a result that is not ok.
  EXPECT_FALSE(Entry(*runner, "c2")->result.ok);
  // A cancel for a finished call does nothing either.
  c.HandleRawMessage(CancelText("c2"));
  std::lock_guard lock(c.mu);
  EXPECT_TRUE(c.cancels.empty());
}

// Two runs share one id, so each needs a cancel of its own. If the first run to end removed
// everything stored under "c1", the cancel below would reach nobody and the second run would stay
// held.
TEST_F(RunnerTest, IdempotentRepeatKeepsTheOtherRunCancellable) {
  HeldTool tool;
  auto runner = MakeRunner(tool);
  auto& c = Core(*runner);
  Deliver(*runner, tool, "c1", true, 1);
  Deliver(*runner, tool, "c1", true, 2);
  tool.ReleaseNext();  // the first run ends and removes its own cancel only
  ASSERT_TRUE(WaitUntil([&] { return c.tasks.Running() == 1; }));
  c.HandleRawMessage(CancelText("c1"));
  EXPECT_TRUE(tool.Context(1).Done());
  ASSERT_TRUE(WaitUntil([&] { return Idle(*runner); }));
}

TEST_F(RunnerTest, CancelRunningEndsEveryRunningCallAndTheRunnerServesOn) {
  HeldTool tool;
  auto runner = MakeRunner(tool);
  auto& c = Core(*runner);
  runner->CancelRunning();  // nothing running: nothing to do
  Deliver(*runner, tool, "c1", true, 1);
  Deliver(*runner, tool, "c1", true, 2);
  Deliver(*runner, tool, "c2", false, 3);
  runner->CancelRunning();
  // Read without waiting: the contexts have to be cancelled by the time CancelRunning returns,
  // though the calls themselves may end a little later.
  for (size_t i = 0; i < 3; ++i) EXPECT_TRUE(tool.Context(i).Done()) << i;
  ASSERT_TRUE(WaitUntil([&] { return Idle(*runner); }));
  EXPECT_EQ(Entry(*runner, "c2")->status, kLedgerDone);
  EXPECT_FALSE(Entry(*runner, "c2")->result.ok);

  // Not a stop: a later call runs, and is not born cancelled.
  EXPECT_FALSE(c.stopped.load());
  Deliver(*runner, tool, "c3", false, 4);
  // The cancellation applied to the runs of that moment; a context made afterwards starts fresh.
  EXPECT_FALSE(tool.Context(3).Done());
  tool.ReleaseAll();
  ASSERT_TRUE(WaitUntil([&] { return Idle(*runner); }));
  EXPECT_TRUE(Entry(*runner, "c3")->result.ok);
}

TEST_F(RunnerTest, StatusQueriesAndUnknownMessagesNeverDisturbTheLedger) {
  HeldTool tool;
  auto runner = MakeRunner(tool);
  auto& c = Core(*runner);
  // A query for an unknown call, text that is not JSON, an object without fields, a call_id that
  // is a number instead of a string, and a message type that starts no call. None may throw out of
  // the handler, start a task or leave an entry.
  for (const std::string& text :
       {StatusQueryText("nobody"), std::string("not json"), std::string("{}"),
        std::string(R"({"session_id":"s","seq":1,"type":"tool_execute","payload":{"call_id":5}})"),
        std::string(R"({"session_id":"s","seq":1,"type":"pty_output","payload":{}})")}) {
    c.HandleRawMessage(text);
  }
  EXPECT_EQ(c.tasks.Running(), 0u);
  EXPECT_EQ(tool.Runs(), 0u);
  std::lock_guard lock(c.mu);
  EXPECT_TRUE(c.ledger.empty());
}

TEST_F(RunnerTest, StopCancelsRunningCallsWhichStillRecordTheirResults) {
  HeldTool tool;
  auto runner = MakeRunner(tool);
  auto& c = Core(*runner);
  Deliver(*runner, tool, "c1", false, 1);
  runner->Stop();
  // Stop has signalled the running call before it returns, so no wait is needed here; only the end
  // of the call is awaited.
  EXPECT_TRUE(tool.Context(0).Done());
  ASSERT_TRUE(WaitUntil([&] { return Idle(*runner); }));
  EXPECT_EQ(Entry(*runner, "c1")->status, kLedgerDone);

  runner->Stop();  // the second call does nothing
  EXPECT_TRUE(c.stopped.load());

  // A call that slips in after Stop is not started.
  c.HandleRawMessage(ExecuteText("c2", "Probe", false));
  EXPECT_EQ(c.tasks.Running(), 0u);
  EXPECT_EQ(tool.Runs(), 1u);
  // The refused call gets no entry, so the ledger does not claim a run that never took place.
  EXPECT_FALSE(Entry(*runner, "c2").has_value());
}

TEST_F(RunnerTest, DestroyingTheRunnerWaitsForCancelledCalls) {
  HeldTool tool;
  auto runner = MakeRunner(tool);
  // A weak pointer sees whether Core still exists without keeping it alive itself.
  std::weak_ptr<LocalRunner::Core> watch = LocalRunnerTestPeer::Watch(*runner);
  Deliver(*runner, tool, "c1", false, 1);
  // The call is still held at this point, and only the cancellation sent during destruction can
  // end it.
  runner.reset();
  // The call was cancelled, ended, and its thread let go of the runner before the destructor returned.
  EXPECT_TRUE(watch.expired());
}

TEST_F(RunnerTest, DestroyingTheRunnerDoesNotWaitForeverForACallThatIgnoresCancellation) {
  HeldTool tool(/*honourCancel=*/false);
  // The grace is kept short because this destructor is expected to use it up. The limit of 2s
  // below leaves ample room for a slow machine.
  auto runner = MakeRunner(tool, 50ms);
  std::weak_ptr<LocalRunner::Core> watch = LocalRunnerTestPeer::Watch(*runner);
  Deliver(*runner, tool, "c1", false, 1);
  const auto before = std::chrono::steady_clock::now();
  runner.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 2s);
  EXPECT_FALSE(watch.expired()) << "the straggler keeps the runner's state alive";
  // The straggler still uses the tool, so it has to be released and waited for before the tool
  // goes out of scope.
  tool.ReleaseAll();
  // It finishes by itself and then nothing of the runner is left.
  EXPECT_TRUE(WaitUntil([&] { return watch.expired(); }));
}

// The session id becomes a single folder name. Each slash turns into an underscore, so "../../etc"
// gives ".._.._etc", which cannot climb. A bare ".." has no slash but would name the parent
// folder, so its dots are replaced as well.
TEST_F(RunnerTest, BackupDirectoryDefaultsUnderTheStateFolderAndStaysThere) {
  struct Case {
    std::string sessionId;
    std::string want;  // below $HOME/.zu/backups/ (no ZU_HOME)
  } cases[] = {
      {"sess-1", "sess-1"},
      {"../../etc", ".._.._etc"},
      {"..", "__"},
      {"a/b", "a_b"},
  };
  const std::string home = ::testing::TempDir() + "runner-home";
  const char* oldHome = getenv("HOME");
  // Copied before setenv, which may invalidate the text that getenv pointed to. Later oldHome is
  // only tested for null, to tell an unset HOME from an empty one.
  const std::string saved = oldHome ? oldHome : "";
  setenv("HOME", home.c_str(), 1);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.sessionId);
    Options opts;
    opts.endpoint.sessionId = k.sessionId;
    opts.workspaceRoot = ::testing::TempDir();
    auto runner = New(std::move(opts));
    ASSERT_TRUE(runner.has_value());
    EXPECT_EQ((*runner)->BackupDir(), home + "/.zu/backups/" + k.want);
  }
  Options given;
  given.workspaceRoot = ::testing::TempDir();
  given.backupDir = "/somewhere/else";
  // A directory given in the options is used as it is, with no session id added.
  EXPECT_EQ((*New(std::move(given)))->BackupDir(), "/somewhere/else");
  // The state folder moved with ZU_HOME takes the backups along.
  setenv("ZU_HOME", (home + "/state").c_str(), 1);
  Options moved;
  moved.endpoint.sessionId = "sess-1";
  moved.workspaceRoot = ::testing::TempDir();
  EXPECT_EQ((*New(std::move(moved)))->BackupDir(), home + "/state/backups/sess-1");
  unsetenv("ZU_HOME");
  if (oldHome)
    setenv("HOME", saved.c_str(), 1);
  else
    unsetenv("HOME");
}

}  // namespace
}  // namespace zu::runner
