// Cancelling a turn, permission answers that last, and what the runner's calls show: live
// output and Reads the IDE answers.

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "acp_fakes.h"
#include "client/acp/acp_adapter.h"

namespace zu::client {
namespace {

using namespace std::chrono_literals;
using acptest::FakeConn;
using acptest::Harness;
using acptest::PayloadOf;
using base::Json;

const char* const kNewSession = R"({"jsonrpc":"2.0","id":"n","method":"session/new","params":{"cwd":"/"}})";

// The text is pasted into the JSON without escaping, so it must not contain quotes, backslashes or
// line breaks. The id is a number and comes back unquoted in the turn's answer. The session is
// "sess-1", the id FakeSessions gives the first session it creates.
std::string Prompt(int id, const std::string& text = "hi") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"session/prompt","params":{"sessionId":"sess-1","prompt":[{"type":"text","text":")" + text +
         R"("}]}})";
}

// Only switches the runner on. Harness supplies the start function, so a FakeRunner is made and
// the tests play its part by calling the callbacks in its AcpRunnerSpec.
AcpOptions WithRunner() {
  AcpOptions o;
  o.enableRunner = true;
  return o;
}

// The call id is the key for the rest of the call's life: callOutput and the result must repeat
// it, and the IDE sees it as toolCallId.
protocol::ToolExecutePayload Call(const std::string& id, const std::string& tool, Json input) {
  protocol::ToolExecutePayload call;
  call.callId = id;
  call.tool = tool;
  call.input = std::move(input);
  return call;
}

// The output is the call's whole output, not its last piece.
protocol::ToolResultPayload Result(const std::string& id, bool ok, std::string output) {
  protocol::ToolResultPayload r;
  r.callId = id;
  r.ok = ok;
  r.output = std::move(output);
  return r;
}

// The session updates written since output line `from`, their "update" members.
std::vector<Json> Updates(const Harness& h, size_t from = 0) {
  // Like OutputSince, `from` counts from the last SkipOutput, not from the start of the test.
  // Answers have no "method", so the empty default drops them instead of throwing.
  std::vector<Json> out;
  for (const Json& line : h.OutputSince(from)) {
    if (line.value("method", "") == "session/update") out.push_back(line["params"]["update"]);
  }
  return out;
}

// A session with a runner whose output is shown at most every `interval`; the callbacks
// the runner was started with (its AcpRunnerSpec) drive it.
AcpRunnerSpec OpenWithRunner(Harness& h) {
  h.Line(kNewSession);
  // Hides the answer to session/new, so that index 0 in the output is the first line the test
  // itself causes.
  h.SkipOutput();
  return h.RunnerSpecs().at(0);
}

// An interval of 0ms holds nothing back, which lets a test read the newest output without waiting.
AcpOptions PacedEvery(std::chrono::milliseconds interval) {
  AcpOptions o = WithRunner();
  o.outputInterval = interval;
  return o;
}

std::vector<std::string> SentTypes(const FakeConn& c) {
  std::vector<std::string> types;
  for (const auto& env : c.Sent()) types.push_back(env.type);
  return types;
}

TEST(AcpCancelTest, ACancelIsAnsweredCancelledEvenWhenTheGatewaysIdleComesAtOnce) {
  // The gateway answers "cancel" with "idle" before the cancel's sender is back: the turn
  // must already be claimed by then.
  Harness h(WithRunner());
  h.Line(kNewSession);
  h.SkipOutput();
  std::shared_ptr<FakeConn> conn = h.LastConn();
  int64_t seq = 0;
  // FakeConn runs this hook inside SendText, on the sender's own thread, so the "idle" reaches the
  // adapter while its send of "cancel" is still on the stack. The shared seq keeps the gateway's
  // numbers rising: "running" is 1 and "idle" is 2.
  conn->OnSent([&](const protocol::Envelope& env) {
    if (env.type == "cancel") conn->Push("session_status", Json{{"status", "idle"}}, ++seq);
  });
  h.Line(Prompt(1));
  conn->Push("session_status", Json{{"status", "running"}}, ++seq);
  h.RunnerSpecs()[0].callStarted(Call("b1", "Bash", Json{{"command", "sleep 7; echo late > f"}}));
  // This cancel carries an id, so it gets an answer of its own, the fourth line below. Sent as a
  // notification, as in the next test, it would get none.
  h.Line(R"({"jsonrpc":"2.0","id":"c","method":"session/cancel","params":{"sessionId":"sess-1"}})");

  const auto out = h.Output();
  // The four lines are the call's card, its closing update, the answer to prompt 1 and the answer
  // to the cancel. ASSERT stops the test here if the count is wrong, since the lines below index
  // into the list.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0]["params"]["update"]["status"], "in_progress");
  // The open card is closed first, then the turn is answered, then the cancel request.
  EXPECT_EQ(out[1]["params"]["update"],
            (Json{{"sessionUpdate", "tool_call_update"},
                  {"toolCallId", "b1"},
                  {"status", "failed"},
                  {"content",
                   Json::array({Json{{"type", "content"}, {"content", {{"type", "text"}, {"text", "Cancelled"}}}}})}}));
  EXPECT_EQ(out[2], (Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"stopReason", "cancelled"}}}}));
  EXPECT_EQ(out[3], (Json{{"jsonrpc", "2.0"}, {"id", "c"}, {"result", Json::object()}}));
  // The runner's own calls were ended, whether or not the gateway sends tool_cancel.
  EXPECT_EQ(h.Runner(0)->cancels.load(), 1);
  // One "cancel" and nothing after it: the call that was ended sends no message to the gateway.
  EXPECT_EQ(SentTypes(*conn), (std::vector<std::string>{"user_prompt", "cancel"}));
  // The cancelled call's result, when it comes, changes nothing the IDE sees.
  h.RunnerSpecs()[0].callEnded(Result("b1", false, "command cancelled"));
  EXPECT_EQ(h.Output().size(), 4u);
}

TEST(AcpCancelTest, WhatTheCancelledTurnStillSendsIsNotShownUntilTheGatewaySettles) {
  Harness h(WithRunner());
  h.Line(kNewSession);
  h.SkipOutput();
  std::shared_ptr<FakeConn> conn = h.LastConn();
  h.Line(Prompt(1));
  conn->Push("session_status", Json{{"status", "running"}}, 1);
  // No id, so this is a notification and only the prompt gets an answer. No "idle" is pushed yet,
  // which keeps the session in the state between the cancel and the gateway settling.
  h.Line(R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"sess-1"}})");
  ASSERT_EQ(h.Output().size(), 1u);  // the turn's "cancelled"

  // Crossing the cancel on its way: text, a permission request and a call.
  conn->Push("assistant_delta", Json{{"delta", "still talking"}}, 2);
  conn->Push("permission_request",
             Json{{"call_id", "late"}, {"tool", "Bash"}, {"description", ""}, {"input", {{"command", "rm x"}}}}, 3);
  h.RunnerSpecs()[0].callStarted(Call("late2", "Bash", Json{{"command", "sleep 5"}}));
  EXPECT_EQ(h.Output().size(), 1u) << "nothing more is shown";
  const auto sent = conn->Sent();
  // The request is not shown, but it must still be answered: the gateway gets a "deny" with the
  // reason instead of being left to wait for a person who was never asked.
  ASSERT_EQ(sent.back().type, "permission_response");
  EXPECT_EQ(PayloadOf(sent.back()),
            (Json{{"call_id", "late"}, {"decision", "deny"}, {"reason", "the turn was cancelled"}}));
  EXPECT_EQ(h.Runner(0)->cancels.load(), 2) << "the cancel's own, then the late call's";

  // The gateway is idle: the session is itself again, and the next turn is shown.
  conn->Push("session_status", Json{{"status", "idle"}}, 4);
  h.Line(Prompt(2));
  // "done" ends the turn by itself, so one message yields two lines: the text, then the answer to
  // prompt 2 with "end_turn".
  conn->Push("assistant_delta", Json{{"delta", "fresh"}, {"done", true}}, 5);
  // Starts at 1 to pass over the "cancelled" answer of the first turn.
  const auto out = h.OutputSince(1);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["params"]["update"]["content"]["text"], "fresh");
  EXPECT_EQ(out[1]["result"]["stopReason"], "end_turn");
}

TEST(AcpCancelTest, APromptAfterACancelTheGatewayNeverSettledIsShownAsUsual) {
  Harness h;
  h.Line(kNewSession);
  h.SkipOutput();
  h.Line(Prompt(1));
  h.Line(R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"sess-1"}})");
  // No "idle" came after the cancel, so the new prompt alone has to end the hiding of updates. If
  // it did not, the answer below would be swallowed as part of the cancelled turn.
  h.Line(Prompt(2));
  h.LastConn()->Push("assistant_delta", Json{{"delta", "answer"}}, 1);
  const auto updates = Updates(h);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0]["content"]["text"], "answer");
}

TEST(AcpPermissionTest, AlwaysIsRememberedByTheGatewayAndAlwaysDenyHereToo) {
  Harness h;
  h.Line(kNewSession);
  h.SkipOutput();
  std::shared_ptr<FakeConn> conn = h.LastConn();
  // The command is the only part of the input that varies, so whether two requests count as the
  // same depends on it alone.
  auto request = [&](const std::string& callId, const std::string& command, int64_t seq) {
    conn->Push("permission_request",
               Json{{"call_id", callId}, {"tool", "Bash"}, {"description", ""}, {"input", {{"command", command}}}},
               seq);
  };
  // Plays the IDE choosing an option. permId is the id the adapter gave its own request, and those
  // ids count up as perm-1, perm-2 and so on.
  auto answer = [&](const std::string& permId, const std::string& option) {
    h.Line(R"({"jsonrpc":"2.0","id":")" + permId + R"(","result":{"outcome":{"outcome":"selected","optionId":")" +
           option + R"("}}})");
  };
  request("c1", "npm test", 1);
  answer("perm-1", "allow_always");
  request("c2", "rm -rf build", 2);
  answer("perm-2", "deny_always");
  auto sent = conn->Sent();
  ASSERT_EQ(sent.size(), 2u);
  // One option id becomes two fields for the gateway: "allow_always" is sent as the decision
  // "allow" plus "remember".
  EXPECT_EQ(PayloadOf(sent[0]), (Json{{"call_id", "c1"}, {"decision", "allow"}, {"remember", true}}));
  EXPECT_EQ(PayloadOf(sent[1]), (Json{{"call_id", "c2"}, {"decision", "deny"}, {"remember", true}}));

  // The same command again is denied here, without asking; another one is asked.
  const size_t before = h.RawOutput().size();
  request("c3", "rm -rf build", 3);
  request("c4", "rm -rf dist", 4);
  sent = conn->Sent();
  // Three and not four: c3 was denied at once, while c4 is still waiting for the IDE's answer.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(
      PayloadOf(sent[2]),
      (Json{{"call_id", "c3"}, {"decision", "deny"}, {"reason", "always denied in this session"}, {"remember", true}}));
  const auto out = h.OutputSince(before);
  // Two lines for each request: c3 gets a card and its failure, c4 gets a card and a permission
  // request.
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0]["params"]["update"]["toolCallId"], "c3");
  EXPECT_EQ(out[1]["params"]["update"]["status"], "failed");
  EXPECT_EQ(out[1]["params"]["update"]["content"][0]["content"]["text"],
            "Permission denied: you chose Always deny for this");
  EXPECT_EQ(out[2]["params"]["update"]["toolCallId"], "c4");
  // c3 was never asked about, so it used up no number and c4 gets perm-3, not perm-4.
  EXPECT_EQ(out[3]["id"], "perm-3");
  EXPECT_EQ(out[3]["params"]["toolCall"]["toolCallId"], "c4");
}

TEST(AcpOutputTest, ACommandsOutputIsShownAsItComesAtMostOncePerInterval) {
  Harness h(PacedEvery(150ms));
  const AcpRunnerSpec spec = OpenWithRunner(h);
  spec.callStarted(Call("b1", "Bash", Json{{"command", "make"}}));
  spec.callOutput("b1", "compiling a\n");  // the first piece is shown at once
  spec.callOutput("b1", "compiling b\n");  // within the interval: held back
  spec.callOutput("b1", "compiling c\n");
  // Collects just the updates that carry output while the call runs. Updates without content and
  // the final "completed" one are left out.
  auto shownTexts = [&] {
    std::vector<std::string> texts;
    for (const Json& u : Updates(h)) {
      if (u.value("status", "") == "in_progress" && u.contains("content")) {
        texts.push_back(u["content"][0]["content"]["text"]);
      }
    }
    return texts;
  };
  EXPECT_EQ(shownTexts(), std::vector<std::string>{"compiling a\n"});
  // Held output is shown when its interval is over, although no more comes.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (shownTexts().size() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  // Each update carries the whole output so far, not only the new piece, so the second text begins
  // with "compiling a" again. The two held pieces arrive together in one update.
  EXPECT_EQ(shownTexts(), (std::vector<std::string>{"compiling a\n", "compiling a\ncompiling b\ncompiling c\n"}));

  // "done" was never sent through callOutput, so finding it in the last update shows that the
  // final text is taken from the result.
  spec.callEnded(Result("b1", true, "compiling a\ncompiling b\ncompiling c\ndone\n"));
  spec.callOutput("b1", "after the end\n");
  // Twice the interval, long enough for a wrongly held piece to be shown and become the last
  // update.
  std::this_thread::sleep_for(300ms);
  const auto updates = Updates(h);
  EXPECT_EQ(updates.back()["status"], "completed");
  EXPECT_EQ(updates.back()["content"][0]["content"]["text"], "compiling a\ncompiling b\ncompiling c\ndone\n");
}

TEST(AcpOutputTest, AFloodShowsItsEndAndCountsWhatCameBefore) {
  Harness h(PacedEvery(0ms));
  const AcpRunnerSpec spec = OpenWithRunner(h);
  spec.callStarted(Call("b1", "Bash", Json{{"command", "yes"}}));
  const std::string line(1000, 'y');
  // The flood is 100 pieces of 1001 bytes, the newline included, so 100100 bytes in all. What
  // exceeds kAcpShownOutputBytes is expected in the notice's count.
  for (int i = 0; i < 100; ++i) spec.callOutput("b1", line + "\n");
  const Json last = Updates(h).back();
  const std::string text = last["content"][0]["content"]["text"];
  EXPECT_TRUE(
      text.starts_with("… (" + std::to_string(100 * 1001 - kAcpShownOutputBytes) + " earlier bytes not shown)\n"))
      << text.substr(0, 80);
  // The 64 bytes leave room for the notice. With a six-digit count it takes 37 bytes, the ellipsis
  // being 3 bytes in UTF-8.
  EXPECT_LE(text.size(), kAcpShownOutputBytes + 64);
}

TEST(AcpReadTest, ReadsAskTheIdeWhenItOffersToAnswerThem) {
  AcpOptions o = WithRunner();
  // Short because the case without an answer waits it out in full. The other cases must be
  // answered within it too.
  o.ideReadTimeout = 200ms;
  Harness h(o);
  // Must come before session/new: the spec given to the runner at that point has readText only if
  // the IDE has offered the capability.
  h.Line(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"clientCapabilities":{"fs":{"readTextFile":true}}}})");
  h.Line(kNewSession);
  h.SkipOutput();
  const AcpRunnerSpec spec = h.RunnerSpecs()[0];
  ASSERT_TRUE(spec.readText);

  struct Case {
    const char* answer;  // the members after "id"; nullptr: no answer at all
    std::optional<std::string> want;
  };
  // An empty file is a real answer and gives "", which must stay distinct from nullopt. An error,
  // content that is not a string, and silence all give nullopt.
  const Case cases[] = {
      {R"("result":{"content":"unsaved\ntext"})", "unsaved\ntext"},
      {R"("result":{"content":""})", ""},
      {R"("error":{"code":-32603,"message":"not open"})", std::nullopt},
      {R"("result":{"content":7})", std::nullopt},
      {nullptr, std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    ++n;
    const size_t before = h.RawOutput().size();
    // readText blocks until the IDE answers, so it runs on a thread of its own while this one
    // plays the IDE.
    auto read =
        std::async(std::launch::async, [&] { return spec.readText("/w/main.py", base::Context::Background()); });
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Waits for the request to be written, since an answer sent earlier would find no read waiting
    // for it. The 5s limit only matters when the test fails.
    while (h.RawOutput().size() == before && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    const auto asked = h.OutputSince(before);
    ASSERT_EQ(asked.size(), 1u);
    // The adapter numbers its reads from 1, one per case, so n gives the id that the answer has to
    // repeat.
    const std::string id = "read-" + std::to_string(n);
    EXPECT_EQ(asked[0], (Json{{"jsonrpc", "2.0"},
                              {"id", id},
                              {"method", "fs/read_text_file"},
                              {"params", {{"sessionId", "sess-1"}, {"path", "/w/main.py"}}}}));
    if (c.answer) h.Line(R"({"jsonrpc":"2.0","id":")" + id + R"(",)" + c.answer + "}");
    // get() waits for the read to end. In the last case that is when ideReadTimeout runs out.
    EXPECT_EQ(read.get(), c.want) << (c.answer ? c.answer : "no answer");
  }
  // An answer after the wait gave up finds nothing and writes nothing.
  const size_t before = h.RawOutput().size();
  // read-5 is the id of the fifth case, the one that was left without an answer.
  h.Line(R"({"jsonrpc":"2.0","id":"read-5","result":{"content":"late"}})");
  EXPECT_EQ(h.RawOutput().size(), before);

  // A cancelled call stops waiting at once.
  const base::Context cancelled = base::Context::Background().WithCancel();
  cancelled.Cancel();
  EXPECT_EQ(spec.readText("/w/main.py", cancelled), std::nullopt);
}

TEST(AcpReadTest, WithoutTheCapabilityReadsStayOnTheDisk) {
  Harness h(WithRunner());
  h.Line(
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"clientCapabilities":{"fs":{"readTextFile":false}}}})");
  h.Line(kNewSession);
  ASSERT_EQ(h.RunnerSpecs().size(), 1u);
  EXPECT_FALSE(h.RunnerSpecs()[0].readText);
  // Showing output as it comes does not depend on the file capability, so callOutput is set even
  // though readText is empty.
  EXPECT_TRUE(h.RunnerSpecs()[0].callOutput);
}

}  // namespace
}  // namespace zu::client
