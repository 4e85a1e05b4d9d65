// Sessions as an IDE keeps them: what "initialize" offers, the history a session records and
// a load shows again, "session/list" and "session/close", and MCP servers zu does not take.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "acp_fakes.h"
#include "client/acp/acp_adapter.h"

namespace zu::client {
namespace {

using namespace std::chrono_literals;
using acptest::FakeConn;
using acptest::FakeSessions;
using acptest::Harness;
using acptest::PayloadOf;
using base::Json;

// The id is a string so that it cannot be confused with the numbered requests of the tests. The
// first session created is "sess-1", which the later lines name.
const char* const kNewSession = R"({"jsonrpc":"2.0","id":"n","method":"session/new","params":{"cwd":"/"}})";

// A session kept by an earlier process, as the store would give it.
AcpSessionGrant Kept(const std::string& id, int64_t lastSeq = 0) {
  // `lastSeq` is the number of the last envelope the earlier process had seen; the tests that
  // replay envelopes end their replay at that number.
  AcpSessionGrant grant;
  grant.endpoint = {"ws://127.0.0.1:9/gw", id, "tok"};
  grant.workspace = "/";
  grant.lastSeq = lastSeq;
  return grant;
}

// Reduces each output line to a short label, so that a whole exchange can be compared in order. An
// update gives its kind and, if it has one, its status, as in "tool_call:pending"; another request
// or notification gives its method name; a result and an error both give "answer".
std::vector<std::string> Kinds(const std::vector<Json>& lines) {
  std::vector<std::string> kinds;
  for (const Json& l : lines) {
    if (l.value("method", "") == "session/update") {
      const Json& u = l["params"]["update"];
      std::string k = u["sessionUpdate"];
      if (u.contains("status")) k += ":" + u["status"].get<std::string>();
      kinds.push_back(k);
    } else if (l.contains("method")) {
      kinds.push_back(l["method"]);
    } else {
      kinds.push_back("answer");
    }
  }
  return kinds;
}

TEST(AcpInitializeTest, TerminalSignInIsOfferedOnlyToAnIdeThatCanRunIt) {
  struct Case {
    const char* caps;
    bool terminal;
  };
  // Only the JSON value true turns the offer on; an absent key, false and the string "yes" all
  // leave it out.
  const Case cases[] = {
      {R"({})", false},
      {R"({"auth":{"terminal":false}})", false},
      {R"({"auth":{"terminal":"yes"}})", false},
      {R"({"auth":{"terminal":true}})", true},
  };
  for (const Case& c : cases) {
    Harness h;
    h.Line(std::string(
               R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":1,"clientCapabilities":)") +
           c.caps + "}}");
    const auto out = h.Output();
    ASSERT_EQ(out.size(), 1u);
    const Json& methods = out[0]["result"]["authMethods"];
    EXPECT_EQ(methods[0]["id"], "zu-login") << c.caps;
    ASSERT_EQ(methods.size(), c.terminal ? 2u : 1u) << c.caps;
    if (c.terminal) {
      EXPECT_EQ(methods[1], (Json{{"id", "zu-login-terminal"},
                                  {"name", "Sign in with zu"},
                                  {"description", "Opens zu's sign-in in a terminal: scan the QR code with WeChat."},
                                  {"type", "terminal"},
                                  {"args", {"--login"}}}));
    }
    // The session capabilities do not depend on what the client said it can do, so they are
    // checked for each case.
    EXPECT_EQ(out[0]["result"]["agentCapabilities"]["sessionCapabilities"],
              (Json{{"list", Json::object()}, {"close", Json::object()}}));
  }
  // Either method signs in the same way, once zu login has run.
  Harness h;
  // The sign-in state is looked up again on each authenticate: the same adapter refuses the first
  // request and accepts the second, with no restart between them.
  h.Sessions().signedIn = false;
  h.Line(R"({"jsonrpc":"2.0","id":1,"method":"authenticate","params":{"methodId":"zu-login-terminal"}})");
  h.Sessions().signedIn = true;
  h.Line(R"({"jsonrpc":"2.0","id":2,"method":"authenticate","params":{"methodId":"zu-login-terminal"}})");
  const auto out = h.Output();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["error"]["code"], -32000);
  EXPECT_EQ(out[1]["result"], Json::object());
}

// Works in two halves. The first harness runs a turn and collects what is recorded; the second is
// given that history, replays the same four envelopes and must show both merged without doubles.
// The gateway's envelopes do not tell how a call ended or what the user typed, so those parts can
// come only from the history.
TEST(AcpHistoryTest, PromptsAndCardsAreRecordedAndALoadShowsThemWhereTheyHappened) {
  AcpOptions o;
  // The runner is needed for its spec, whose callStarted and callEnded the test calls itself to
  // report tool calls.
  o.enableRunner = true;
  Harness first(o);
  first.Line(kNewSession);
  std::shared_ptr<FakeConn> conn = first.LastConn();
  // The text block begins with a line break and spaces on purpose: the recorded content must keep
  // them, while the title is cut from the first line that has text.
  first.Line(
      R"({"jsonrpc":"2.0","id":1,"method":"session/prompt","params":{"sessionId":"sess-1","prompt":[)"
      R"({"type":"text","text":"\n  run it\nplease"},{"type":"resource_link","uri":"file:///w/a.sh","name":"a.sh"}]}})");
  conn->Push("session_status", Json{{"status", "running"}}, 1);
  conn->Push("permission_request",
             Json{{"call_id", "b1"}, {"tool", "Bash"}, {"description", ""}, {"input", {{"command", "echo hi"}}}}, 2);
  // Answers the permission request the adapter sent for b1. The id is the adapter's own, and this
  // relies on its first request being "perm-1".
  first.Line(R"({"jsonrpc":"2.0","id":"perm-1","result":{"outcome":{"outcome":"selected","optionId":"allow"}}})");
  conn->Push("permission_resolved", Json{{"call_id", "b1"}, {"decision", "allow"}}, 3);
  const AcpRunnerSpec spec = first.RunnerSpecs()[0];
  protocol::ToolExecutePayload call;
  call.callId = "b1";
  call.tool = "Bash";
  call.input = Json{{"command", "echo hi"}};
  // Envelope 3 has been delivered by now, so what the runner reports from here on belongs between
  // envelopes 3 and 4.
  spec.callStarted(call);
  protocol::ToolResultPayload result;
  result.callId = "b1";
  result.tool = "Bash";
  result.ok = true;
  result.output = "hi\n";
  spec.callEnded(result);
  // A call that ran on a runner elsewhere and whose end this process never saw.
  call.callId = "r9";
  call.tool = "Read";
  call.input = Json{{"path", "x"}};
  // No callEnded follows for r9, so its card stays open in the history.
  spec.callStarted(call);
  conn->Push("assistant_delta", Json{{"delta", "It printed hi."}}, 4);
  first.Adapter().Stop();

  const std::vector<Json> recorded = first.Sessions().Recorded("sess-1");
  // One prompt, four entries for b1 and one for r9. The assistant's text is not among them,
  // because the gateway replays it.
  ASSERT_EQ(recorded.size(), 6u);
  // An entry carries the number of the last envelope seen when it happened. The prompt went out
  // before any envelope arrived, hence 0; the card of the permission request, which is envelope 2,
  // has 2.
  EXPECT_EQ(recorded[0],
            (Json{{"kind", "prompt"},
                  {"seq", 0},
                  {"content", Json::parse(R"([{"type":"text","text":"\n  run it\nplease"},)"
                                          R"({"type":"resource_link","uri":"file:///w/a.sh","name":"a.sh"}])")}}));
  EXPECT_EQ(recorded[1]["update"]["sessionUpdate"], "tool_call");
  EXPECT_EQ(recorded[1]["seq"], 2);
  EXPECT_EQ(recorded[2]["update"]["status"], "in_progress");  // allowed
  EXPECT_EQ(recorded[3]["update"]["status"], "in_progress");  // started here
  EXPECT_EQ(recorded[4]["update"]["status"], "completed");
  EXPECT_EQ(recorded[4]["update"]["content"][0]["content"]["text"], "hi\n");
  EXPECT_EQ(recorded[5]["update"]["toolCallId"], "r9");
  EXPECT_EQ(first.Sessions().Titles(), (std::map<std::string, std::string>{{"sess-1", "run it"}}));

  // A restart: the gateway replays its envelopes, the history fills in the rest in place.
  AcpOptions o2;
  o2.replayQuiet = 20ms;
  Harness second(o2);
  second.Sessions().stored["sess-1"] = Kept("sess-1", 4);
  second.Sessions().SetHistory("sess-1", recorded);
  // The hook must be set while dialing: the replay request goes out inside the session/load line
  // below, and the test gets no turn of its own before that line returns.
  second.onDial = [](const std::shared_ptr<FakeConn>& c) {
    // Captures the raw pointer because the connection itself stores this hook; a shared_ptr would
    // make it own itself and never be freed.
    c->OnSent([conn = c.get()](const protocol::Envelope& env) {
      // Other envelopes the adapter sends get no reply. The pushes run on the sending thread, so
      // the replay has been delivered before the send returns.
      if (env.type != "replay_request") return;
      conn->Push("session_status", Json{{"status", "running"}}, 1);
      conn->Push("permission_request",
                 Json{{"call_id", "b1"}, {"tool", "Bash"}, {"description", ""}, {"input", {{"command", "echo hi"}}}},
                 2);
      conn->Push("permission_resolved", Json{{"call_id", "b1"}, {"decision", "allow"}}, 3);
      conn->Push("assistant_delta", Json{{"delta", "It printed hi."}}, 4);
    });
  };
  second.Line(R"({"jsonrpc":"2.0","id":"l","method":"session/load","params":{"sessionId":"sess-1","cwd":"/"}})");
  const auto out = second.Output();
  // History entries are placed by their number. The prompt has 0 and precedes envelope 1; b1's end
  // and r9's start came after envelope 3 and precede the text in envelope 4. The recorded
  // tool_call and in_progress entries of b1 add no lines, since the gateway's envelopes already
  // showed those states.
  EXPECT_EQ(Kinds(out), (std::vector<std::string>{
                            "user_message_chunk",            // the prompt, both blocks, before what answered it
                            "user_message_chunk",            //
                            "tool_call:pending",             // the gateway's permission request, not asked again
                            "tool_call_update:in_progress",  // allowed; started here says no more
                            "tool_call_update:completed",    // the history: how it ended
                            "tool_call:in_progress",         // r9, from the history only
                            "agent_message_chunk",           //
                            "tool_call_update",              // r9's end is unknown: said so, not failed
                            "answer",
                        }));
  EXPECT_EQ(out[0]["params"]["update"]["content"], (Json{{"type", "text"}, {"text", "\n  run it\nplease"}}));
  EXPECT_EQ(out[1]["params"]["update"]["content"]["type"], "resource_link");
  EXPECT_EQ(out[4]["params"]["update"]["content"][0]["content"]["text"], "hi\n");
  EXPECT_TRUE(
      out[7]["params"]["update"]["content"][0]["content"]["text"].get<std::string>().starts_with("Result unknown"));
  // Without a status the card claims neither success nor failure, which this process cannot know.
  EXPECT_FALSE(out[7]["params"]["update"].contains("status"));
  EXPECT_EQ(out[8], (Json{{"jsonrpc", "2.0"}, {"id", "l"}, {"result", Json::object()}}));
  // Nothing shown again is recorded again.
  EXPECT_EQ(second.Sessions().Recorded("sess-1").size(), recorded.size());
}

TEST(AcpHistoryTest, EntriesWrittenOutOfOrderAreShownInTheOrderTheyHappened) {
  // Two threads saw them: the card's was written first, though the prompt came before it.
  AcpOptions o;
  o.replayQuiet = 10ms;
  Harness h(o);
  h.Sessions().stored["sess-1"] = Kept("sess-1", 3);
  // The order by number must be stable: both card entries have 2, and the tool_call has to stay
  // ahead of the update that completes it. The prompt, written second with number 1, moves to the
  // front.
  h.Sessions().SetHistory(
      "sess-1",
      {Json{{"kind", "update"},
            {"seq", 2},
            {"update", {{"sessionUpdate", "tool_call"}, {"toolCallId", "c1"}, {"status", "in_progress"}}}},
       Json{{"kind", "prompt"}, {"seq", 1}, {"content", {{{"type", "text"}, {"text", "go"}}}}},
       Json{{"kind", "update"},
            {"seq", 2},
            {"update", {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "c1"}, {"status", "completed"}}}}});
  h.onDial = [](const std::shared_ptr<FakeConn>& c) {
    c->OnSent([conn = c.get()](const protocol::Envelope& env) {
      if (env.type != "replay_request") return;
      // These status envelopes produce no output of their own; they just carry the numbers 1 to 3
      // past which the history entries are placed.
      for (int64_t seq = 1; seq <= 3; ++seq) conn->Push("session_status", Json{{"status", "running"}}, seq);
    });
  };
  h.Line(R"({"jsonrpc":"2.0","id":"l","method":"session/load","params":{"sessionId":"sess-1","cwd":"/"}})");
  EXPECT_EQ(Kinds(h.Output()), (std::vector<std::string>{"user_message_chunk", "tool_call:in_progress",
                                                         "tool_call_update:completed", "answer"}));
}

// A request is put to the user again only if it is still open: nobody resolved it, the call did
// not start, and the session still waits for permission. Each of the last three cases breaks one
// of these conditions.
TEST(AcpHistoryTest, APermissionRequestStillWaitingAfterTheReplayIsAskedAgain) {
  struct Case {
    const char* name;
    std::vector<const char*> after;  // what the replay has after the request
    const char* status;              // the session's status the replay ends with
    bool asked;
  };
  const Case cases[] = {
      {"nothing settled it", {}, "waiting_permission", true},
      {"the gateway settled it", {"resolved"}, "waiting_permission", false},
      {"the call ran on", {"started"}, "waiting_permission", false},
      {"the turn ended without it", {}, "idle", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AcpOptions o;
    o.replayQuiet = 10ms;
    Harness h(o);
    h.Sessions().stored["sess-1"] = Kept("sess-1", 3);
    // Capturing `c` by reference is fine, as the harness and its connections end with this pass of
    // the loop, before the case does.
    h.onDial = [&c](const std::shared_ptr<FakeConn>& conn) {
      conn->OnSent([&c, raw = conn.get()](const protocol::Envelope& env) {
        if (env.type != "replay_request") return;
        raw->Push("permission_request",
                  Json{{"call_id", "c1"}, {"tool", "Bash"}, {"description", "rm x"}, {"input", {{"command", "rm x"}}}},
                  1);
        int64_t seq = 1;
        // Only "resolved" is an envelope from the gateway. "started" is skipped here and becomes a
        // history entry further down.
        for (std::string_view what : c.after) {
          if (what == "resolved")
            raw->Push("permission_resolved", Json{{"call_id", "c1"}, {"decision", "allow"}}, ++seq);
        }
        // The number is fixed at 3 to match the kept lastSeq, so without a "resolved" envelope the
        // replay jumps from 1 to 3.
        raw->Push("session_status", Json{{"status", c.status}}, 3);
      });
    };
    // Searching for a string_view compares the text; a plain literal would compare pointers.
    if (std::find(c.after.begin(), c.after.end(), std::string_view("started")) != c.after.end()) {
      // The entry has the same number as the permission request, so it is placed right after it
      // and shows that the call went ahead.
      h.Sessions().SetHistory(
          "sess-1",
          {Json{{"kind", "update"},
                {"seq", 1},
                {"update", {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "c1"}, {"status", "in_progress"}}}}});
    }
    h.Line(R"({"jsonrpc":"2.0","id":"l","method":"session/load","params":{"sessionId":"sess-1","cwd":"/"}})");
    auto out = h.Output();
    ASSERT_FALSE(out.empty());
    // A request that is asked again must be the very last line, so looking at the end of the
    // output is enough.
    const bool asked = out.back().value("method", "") == "session/request_permission";
    EXPECT_EQ(asked, c.asked);
    if (!asked) continue;
    EXPECT_EQ(out[out.size() - 2]["id"], "l") << "asked once the load is answered";
    EXPECT_EQ(out.back()["params"]["toolCall"]["toolCallId"], "c1");
    // The reply must carry the id the adapter chose for its request, so it is taken from the
    // output.
    h.Line(R"({"jsonrpc":"2.0","id":")" + out.back()["id"].get<std::string>() +
           R"(","result":{"outcome":{"outcome":"selected","optionId":"allow"}}})");
    // The user's choice has to reach the gateway as it would for a request asked the first time,
    // though this one came from a replay.
    const auto sent = h.LastConn()->Sent();
    ASSERT_EQ(sent.back().type, "permission_response");
    EXPECT_EQ(PayloadOf(sent.back()), (Json{{"call_id", "c1"}, {"decision", "allow"}}));
    // `out` ends with the card's last update, the load's answer and the request. Content in that
    // update would be the note that the result is unknown, which would be wrong for a call still
    // waiting for its permission.
    EXPECT_FALSE(out[out.size() - 3]["params"]["update"].contains("content")) << "not said to be unknown";
  }
}

TEST(AcpHistoryTest, ALoadWithoutHistoryStillLoadsANeverPromptedSession) {
  AcpOptions o;
  o.replayQuiet = 10ms;
  Harness h(o);
  // Nothing was prompted, so there is neither a history nor an envelope to replay, and no hook
  // answers the replay request. The load must still come to an end by itself.
  h.Sessions().stored["sess-quiet"] = Kept("sess-quiet");
  h.Line(R"({"jsonrpc":"2.0","id":1,"method":"session/load","params":{"sessionId":"sess-quiet","cwd":"/"}})");
  const auto out = h.Output();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["result"], Json::object());
  // A replay is requested even when the kept number is 0.
  EXPECT_EQ(PayloadOf(h.LastConn()->Sent()[0]), (Json{{"last_seq", 0}}));
  // Its first prompt, in this process, names it.
  h.Line(R"({"jsonrpc":"2.0","id":2,"method":"session/prompt","params":{"sessionId":"sess-quiet","prompt":"hello"}})");
  EXPECT_EQ(h.Sessions().Titles(), (std::map<std::string, std::string>{{"sess-quiet", "hello"}}));
}

TEST(AcpSessionListTest, KeptSessionsAreListedAndFilteredByFolder) {
  Harness h;
  // The second session has a folder with a trailing slash and neither title nor time, for the
  // checks on filtering and on missing fields below.
  h.Sessions().listed = {
      {"sess-b", "/work/b", "fix the build", "2026-03-01T10:00:00Z"},
      {"sess-a", "/work/a/", "", ""},
  };
  h.Line(R"({"jsonrpc":"2.0","id":1,"method":"session/list","params":{}})");
  h.Line(R"({"jsonrpc":"2.0","id":2,"method":"session/list","params":{"cwd":"/work/a"}})");
  h.Line(R"({"jsonrpc":"2.0","id":3,"method":"session/list","params":{"cwd":"/elsewhere"}})");
  const auto out = h.Output();
  ASSERT_EQ(out.size(), 3u);
  // An empty title or time is left out of the entry rather than sent as an empty string, while the
  // folder is given exactly as kept.
  EXPECT_EQ(out[0]["result"],
            Json::parse(R"({"sessions":[{"sessionId":"sess-b","cwd":"/work/b","title":"fix the build",)"
                        R"("updatedAt":"2026-03-01T10:00:00Z"},{"sessionId":"sess-a","cwd":"/work/a/"}]})"));
  EXPECT_EQ(out[1]["result"]["sessions"].size(), 1u);
  // "/work/a" finds the session kept under "/work/a/": a trailing slash makes no difference to the
  // filter.
  EXPECT_EQ(out[1]["result"]["sessions"][0]["sessionId"], "sess-a");
  // No match is a success with an empty list, not an error.
  EXPECT_EQ(out[2]["result"], (Json{{"sessions", Json::array()}}));
}

TEST(AcpSessionCloseTest, CloseEndsTheTurnAndTheRunnerThenDeletesTheSession) {
  AcpOptions o;
  o.enableRunner = true;
  Harness h(o);
  h.Line(kNewSession);
  // Drops the answer to session/new, so that the output below starts with the prompt's own answer.
  h.SkipOutput();
  std::shared_ptr<FakeConn> conn = h.LastConn();
  h.Line(R"({"jsonrpc":"2.0","id":1,"method":"session/prompt","params":{"sessionId":"sess-1","prompt":"go"}})");
  h.Line(R"({"jsonrpc":"2.0","id":2,"method":"session/close","params":{"sessionId":"sess-1"}})");
  auto out = h.Output();
  ASSERT_EQ(out.size(), 2u);
  // The open prompt is answered first, as cancelled, and only then the close, so the client is not
  // left with a pending turn in a session that is gone.
  EXPECT_EQ(out[0], (Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"stopReason", "cancelled"}}}}));
  EXPECT_EQ(out[1], (Json{{"jsonrpc", "2.0"}, {"id", 2}, {"result", Json::object()}}));
  EXPECT_EQ(h.Sessions().Closed(), std::vector<std::string>{"sess-1"});
  // The runner is told to cancel its running call and to stop, each exactly once.
  EXPECT_EQ(h.Runner(0)->cancels.load(), 1);
  EXPECT_EQ(h.Runner(0)->stops.load(), 1);
  EXPECT_EQ(conn->CloseReason(), "acp session closed");
  // Gone from this process: a late card records nothing, a prompt names an unknown session.
  protocol::ToolExecutePayload late;
  late.callId = "late";
  late.tool = "Read";
  // The spec's callbacks outlive the session here, as a runner thread may report late. The call
  // must neither write a line nor record anything.
  h.RunnerSpecs()[0].callStarted(late);
  h.Line(R"({"jsonrpc":"2.0","id":3,"method":"session/prompt","params":{"sessionId":"sess-1","prompt":"again"}})");
  out = h.Output();
  ASSERT_EQ(out.size(), 3u);
  // A prompt for a session that is not open is refused as invalid parameters, -32602; closing an
  // unknown one gives -32002 in the next test.
  EXPECT_EQ(out[2]["error"]["code"], -32602);
  EXPECT_TRUE(h.Sessions().Recorded("sess-1").empty());
}

TEST(AcpSessionCloseTest, ClosingWhatIsNotOpenHere) {
  struct Case {
    const char* id;
    bool stored;
    std::optional<base::Error> closeError;
    Json want;
  };
  // Closing goes by what the session source knows. A stored session is closed there, an unknown
  // one gives -32002, and a failure of the source gives -32000 with its text after a fixed prefix.
  const Case cases[] = {
      {"sess-kept", true, std::nullopt, Json{{"result", Json::object()}}},
      {"sess-none", false, std::nullopt, Json{{"error", {{"code", -32002}, {"message", "no such session sess-none"}}}}},
      {"sess-kept", true, base::Error::New("HTTP 500 Internal Server Error"),
       Json{{"error",
             {{"code", -32000},
              {"message", "Failed to close the session on vost-server: HTTP 500 Internal Server Error"}}}}},
  };
  for (const Case& c : cases) {
    Harness h;
    // An empty grant is enough, because closing uses no connection and so needs no endpoint.
    if (c.stored) h.Sessions().stored[c.id] = AcpSessionGrant{};
    h.Sessions().closeError = c.closeError;
    h.Line(std::string(R"({"jsonrpc":"2.0","id":1,"method":"session/close","params":{"sessionId":")") + c.id + "\"}}");
    const auto out = h.Output();
    ASSERT_EQ(out.size(), 1u);
    Json want = c.want;
    // The cases hold just the result or the error; the fields common to each answer are added here
    // so that the whole line can be compared.
    want["jsonrpc"] = "2.0";
    want["id"] = 1;
    EXPECT_EQ(out[0], want) << c.id;
    EXPECT_EQ(h.Dials(), 0u) << "closing needs no connection";
  }
  Harness h;
  // A missing sessionId is a bad request, -32602, as opposed to an id that names no session.
  h.Line(R"({"jsonrpc":"2.0","id":1,"method":"session/close","params":{}})");
  EXPECT_EQ(h.Output()[0]["error"]["code"], -32602);
}

TEST(AcpMcpTest, McpServersAreNotForwardedAndSaySo) {
  // Declared before the harness, so that it is still there if the adapter warns while being
  // destroyed.
  std::vector<std::string> warnings;
  AcpOptions o;
  o.warn = [&](const std::string& line) { warnings.push_back(line); };
  o.replayQuiet = 10ms;
  Harness h(o);
  h.Sessions().stored["sess-kept"] = Kept("sess-kept");
  // One server is started by a command and the other reached over HTTP; both are reported, by name
  // and in the order given.
  const std::string servers =
      R"([{"name":"github","command":"gh-mcp","args":[],"env":[]},{"type":"http","name":"docs","url":"http://x","headers":[]}])";
  h.Line(R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{"cwd":"/","mcpServers":)" + servers + "}}");
  h.Line(R"({"jsonrpc":"2.0","id":2,"method":"session/new","params":{"cwd":"/","mcpServers":[]}})");
  h.Line(
      R"({"jsonrpc":"2.0","id":3,"method":"session/load","params":{"sessionId":"sess-kept","cwd":"/","mcpServers":)" +
      servers + "}}");
  const auto out = h.Output();
  ASSERT_EQ(out.size(), 3u);
  const Json note{{"zu", {{"mcpServers", {{"forwarded", false}, {"names", {"github", "docs"}}}}}}};
  EXPECT_EQ(out[0]["result"]["_meta"], note);
  // An empty list counts as no servers: the answer carries no note.
  EXPECT_FALSE(out[1]["result"].contains("_meta"));
  EXPECT_EQ(out[2]["result"]["_meta"], note);
  // Two requests brought these servers, yet the user is warned once. The note in `_meta`, by
  // contrast, is in both answers.
  EXPECT_EQ(warnings,
            std::vector<std::string>{"警告：zu 不会把 IDE 提供的 MCP 服务器（github、docs）转给远端代理。\n"});
}

}  // namespace
}  // namespace zu::client
