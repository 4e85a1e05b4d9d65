// Line-level tests of the IDE adapter: requests in through handleStdioLine, envelopes in
// through a fake gateway connection, every output line checked to be JSON-RPC.

#include "client/acp/acp_adapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "acp_fakes.h"

namespace zu::client {
namespace {

using acptest::FakeConn;
using acptest::Harness;
using acptest::PayloadOf;
using base::Json;

// Begins in the middle of an object because the test puts the opening brace and the id in front
// and a newline behind. It is compared as text, so the order of the members matters as well as
// their values.
const char* const kInitializeResult =
    R"("jsonrpc":"2.0","result":{"agentCapabilities":{"loadSession":true,"promptCapabilities":)"
    R"({"audio":false,"embeddedContext":true,"image":false},"sessionCapabilities":{"close":{},"list":{}}},)"
    R"("agentInfo":{"name":"zu","version":"0.2.0"},)"
    R"("authMethods":[{"description":"Run `zu login` in a terminal to sign in, then try again.",)"
    R"("id":"zu-login","name":"zu login"}],"protocolVersion":1}})";

// The session "sess-1", opened in "/" (the harness's session source hands out the ids).
const char* const kNewSession = R"({"jsonrpc":"2.0","id":"n","method":"session/new","params":{"cwd":"/"}})";

// With these defaults no runner is started and the workspace comes from the cwd of session/new.
// Tests that need otherwise change their own copy.
AcpOptions BaseOptions() { return AcpOptions{}; }

// Opens "sess-1"; what the harness shows from here on leaves its answer out.
void Open(Harness& h) {
  h.Line(kNewSession);
  // A failed ASSERT returns from this helper alone, so the calling test would still run on. The
  // macro also requires the helper to return void.
  ASSERT_EQ(h.RawOutput().size(), 1u);
  h.SkipOutput();
}

// The text is pasted into the JSON without escaping, so it must hold no quotes, backslashes or
// control characters. The line is addressed to "sess-1", so that session has to be open first.
std::string Prompt(int id, const std::string& text = "hi") {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"session/prompt","params":{"sessionId":"sess-1","prompt":[{"type":"text","text":")" + text +
         R"("}]}})";
}

// The types of the envelopes sent on a connection, in order.
std::vector<std::string> SentTypes(const FakeConn& c) {
  std::vector<std::string> types;
  for (const auto& env : c.Sent()) types.push_back(env.type);
  return types;
}

Json Status(const char* s) { return Json{{"status", s}}; }

TEST(AcpAdapterTest, InitializeEchoesTheIdAsWrittenAndConnectsNothing) {
  struct Case {
    const char* id;
    const char* echoed;
  };
  const Case cases[] = {
      {"0", "0"},
      {R"("abc")", R"("abc")"},
      {R"("a<b>&c")", R"("a\u003cb\u003e\u0026c")"},
      {"1.50", "1.50"},
      {"-7", "-7"},
      {"12345678901234567890123", "12345678901234567890123"},
      {" [ 1 , \"x\" ] ", R"([1,"x"])"},
      {"null", "null"},
  };
  for (const Case& c : cases) {
    Harness h(BaseOptions());
    h.Line(std::string(R"({"jsonrpc":"2.0","method":"initialize","params":{"protocolVersion":1},"id":)") + c.id + "}");
    const std::vector<std::string> out = h.RawOutput();
    ASSERT_EQ(out.size(), 1u) << c.id;
    // The raw line is compared because parsing it would hide the difference between 1.50 and 1.5.
    EXPECT_EQ(out[0], std::string("{\"id\":") + c.echoed + "," + kInitializeResult + "\n");
    EXPECT_EQ(h.Dials(), 0u);
  }
}

// The codes are those of JSON-RPC 2.0: -32700 for text that does not parse, -32600 for an invalid
// request, -32602 for bad params. The id is null where the line offers none; the line whose method
// is 5 still gets its id 1 back. Notifications and answers to unknown requests are met with
// silence, since replying to a reply would make no sense to the peer.
TEST(AcpAdapterTest, LinesThatAreNotRequestsAreAnsweredWithANullIdAndServingGoesOn) {
  struct Case {
    const char* line;
    std::optional<int64_t> code;  // nullopt: no answer
    Json id;
  };
  const Case cases[] = {
      {"not json", -32700, nullptr},
      {"[]", -32600, nullptr},
      {"{}", -32600, nullptr},
      {R"({"jsonrpc":"2.0","id":1,"method":5})", -32600, 1},
      {R"({"jsonrpc":"2.0","id":1,"method":"session/prompt","params":[]})", -32602, 1},
      {R"({"jsonrpc":"2.0","method":"session/update","params":{}})", std::nullopt, nullptr},  // a notification
      {R"({"jsonrpc":"2.0","id":"perm-1","result":{"outcome":{"outcome":"cancelled"}}})", std::nullopt, nullptr},
      {R"({"jsonrpc":"2.0","id":"perm-1","error":"not an object"})", std::nullopt, nullptr},
  };
  for (const Case& c : cases) {
    Harness h(BaseOptions());
    h.Line(c.line);
    const auto out = h.Output();
    if (!c.code) {
      EXPECT_TRUE(out.empty()) << c.line;
    } else {
      ASSERT_EQ(out.size(), 1u) << c.line;
      EXPECT_EQ(out[0]["id"], c.id) << c.line;
      EXPECT_EQ(out[0]["error"]["code"], *c.code) << c.line;
    }
    // Still serving.
    h.Line(R"({"jsonrpc":"2.0","id":9,"method":"initialize","params":{}})");
    // The last line is the one to look at, because the output may still start with the error
    // answer to the case's own line.
    EXPECT_EQ(h.Output().back()["id"], 9) << c.line;
    EXPECT_EQ(h.Dials(), 0u);
  }
}

// The method is judged before the session: "x" was never opened, yet the answer is -32601 and not
// an unknown session. An empty method name is still a string, so it counts as a method not found
// and not as an invalid request.
TEST(AcpAdapterTest, UnknownMethodIsNotFound) {
  Harness h(BaseOptions());
  h.Line(R"({"jsonrpc":"2.0","id":3,"method":"session/set_mode","params":{"sessionId":"x"}})");
  h.Line(R"({"jsonrpc":"2.0","id":4,"method":""})");
  const auto out = h.Output();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], (Json{{"jsonrpc", "2.0"},
                          {"id", 3},
                          {"error", {{"code", -32601}, {"message", "Method not found: session/set_mode"}}}}));
  EXPECT_EQ(out[1]["error"]["message"], "Method not found: ");
}

// Fixes what the gateway sees on a dial: the session id travels in the query string and the
// client's token in a header. The connection must also have been started by the time session/new
// is answered.
TEST(AcpAdapterTest, SessionNewDialsWithTheClientRoleAndToken) {
  struct Case {
    const char* token;
    std::optional<std::string> authorization;
  };
  // The token is trimmed before use: "  padded\t" becomes "Bearer padded". One made of blanks
  // leaves nothing, and then the header is left out instead of being sent empty.
  const Case cases[] = {{"tok", "Bearer tok"}, {"  padded\t", "Bearer padded"}, {"   ", std::nullopt}};
  for (const Case& c : cases) {
    Harness h(BaseOptions());
    // Must be set before the session/new line, since handling that line makes the dial that
    // carries the token.
    h.Sessions().token = c.token;
    h.Line(kNewSession);
    ASSERT_EQ(h.Dials(), 1u);
    const acptest::DialCall d = h.Dial(0);
    EXPECT_EQ(d.url, "ws://127.0.0.1:9/gw?mode=acp&role=client&session_id=sess-1");
    EXPECT_EQ(d.timeout, std::chrono::seconds(10));
    if (c.authorization) {
      EXPECT_EQ(d.headers, (AcpHeaders{{"Authorization", *c.authorization}}));
    } else {
      EXPECT_TRUE(d.headers.empty());
    }
    EXPECT_TRUE(h.LastConn()->Started());
    EXPECT_TRUE(h.LastConn()->Sent().empty());  // nothing received yet, so nothing to replay
    const auto out = h.Output();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (Json{{"jsonrpc", "2.0"}, {"id", "n"}, {"result", {{"sessionId", "sess-1"}}}}));
  }
}

// Runs two sessions in one adapter and checks that ids, connections, runners, prompts and turn
// ends do not cross between them. The numbers given to OutputSince count the lines already
// checked, so adding a line early on shifts the later ones.
TEST(AcpAdapterTest, EachSessionNewIsItsOwnGatewaySessionRunnerAndWorkspace) {
  const std::filesystem::path root = std::filesystem::path(::testing::TempDir()) / "acp-two-sessions";
  // The directories must really exist, because session/new refuses a cwd that does not.
  std::filesystem::create_directories(root / "a");
  std::filesystem::create_directories(root / "b");
  AcpOptions o = BaseOptions();
  o.enableRunner = true;
  Harness h(o);
  const std::string a = (root / "a").string(), b = (root / "b").string();
  h.Line(R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{"cwd":")" + a + R"("}})");
  // This cwd ends in a slash on purpose: the session source and the runner must both get the path
  // without it, as the comparisons with b show.
  h.Line(R"({"jsonrpc":"2.0","id":2,"method":"session/new","params":{"cwd":")" + b + R"(/"}})");
  auto out = h.Output();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["result"]["sessionId"], "sess-1");
  EXPECT_EQ(out[1]["result"]["sessionId"], "sess-2");
  EXPECT_EQ(h.Sessions().Created(), (std::vector<std::string>{a, b}));
  ASSERT_EQ(h.Dials(), 2u);
  EXPECT_NE(h.Dial(0).url.find("session_id=sess-1"), std::string::npos);
  EXPECT_NE(h.Dial(1).url.find("session_id=sess-2"), std::string::npos);
  const auto specs = h.RunnerSpecs();
  ASSERT_EQ(specs.size(), 2u);
  EXPECT_EQ(specs[0].endpoint.sessionId, "sess-1");
  EXPECT_EQ(specs[0].workspaceRoot, a);
  EXPECT_EQ(specs[1].endpoint.sessionId, "sess-2");
  EXPECT_EQ(specs[1].workspaceRoot, b);

  // Prompts and cancels go to their own session; an unknown id is refused.
  h.Line(R"({"jsonrpc":"2.0","id":3,"method":"session/prompt","params":{"sessionId":"sess-2","prompt":"to b"}})");
  h.Line(R"({"jsonrpc":"2.0","id":4,"method":"session/prompt","params":{"sessionId":"sess-9","prompt":"x"}})");
  h.Line(R"({"jsonrpc":"2.0","id":5,"method":"session/prompt","params":{"prompt":"no id"}})");
  h.Line(R"({"jsonrpc":"2.0","id":6,"method":"session/cancel","params":{"sessionId":"sess-9"}})");
  // The same unknown session as in the line before, but without an id: a notification gets no
  // answer even when it is refused. Four refused lines therefore give three answers.
  h.Line(R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"sess-9"}})");
  EXPECT_TRUE(h.Conn(0)->Sent().empty());
  ASSERT_EQ(SentTypes(*h.Conn(1)), std::vector<std::string>{"user_prompt"});
  EXPECT_EQ(h.Conn(1)->Sent()[0].sessionId, "sess-2");
  out = h.OutputSince(2);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(
      out[0],
      (Json{{"jsonrpc", "2.0"}, {"id", 4}, {"error", {{"code", -32602}, {"message", "Unknown session: sess-9"}}}}));
  EXPECT_EQ(out[1]["error"]["message"], "Unknown session: (none given)");
  EXPECT_EQ(out[2]["id"], 6);
  EXPECT_EQ(out[2]["error"]["code"], -32602);

  // One session's turn ends with its own updates.
  h.Conn(1)->Push("assistant_delta", Json{{"delta", "b"}, {"done", true}}, 1);
  // Skips five lines: the two session/new answers and the three refusals. What remains is the
  // chunk and then the end of the turn.
  out = h.OutputSince(5);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0]["params"]["sessionId"], "sess-2");
  EXPECT_EQ(out[1], (Json{{"jsonrpc", "2.0"}, {"id", 3}, {"result", {{"stopReason", "end_turn"}}}}));

  // Both stay when the adapter stops, loadable later, the unprompted one too; how far each
  // got is kept.
  h.Adapter().Stop();
  EXPECT_TRUE(h.Sessions().Discarded().empty());
  EXPECT_TRUE(h.Sessions().Closed().empty());
  // The numbers are the highest seq received from the gateway: "sess-2" got one envelope with seq
  // 1, and "sess-1" got nothing and stays at 0.
  EXPECT_EQ(h.Sessions().Progressed(), (std::map<std::string, int64_t>{{"sess-1", 0}, {"sess-2", 1}}));
  EXPECT_EQ(h.Runner(0)->stops.load(), 1);
  EXPECT_EQ(h.Runner(1)->stops.load(), 1);
  EXPECT_EQ(h.Conn(0)->CloseReason(), "acp stopped");
  EXPECT_EQ(h.Conn(1)->CloseReason(), "acp stopped");
}

// A cwd that cannot be used is refused with -32602 before a session is created or the gateway
// dialled, so nothing has to be undone. With workspaceRoot set, the same params are accepted,
// because the cwd is then not needed.
TEST(AcpAdapterTest, CwdMustBeAnAbsoluteExistingDirectoryUnlessTheWorkspaceIsFixed) {
  const std::filesystem::path file = std::filesystem::path(::testing::TempDir()) / "acp-cwd-file";
  { std::ofstream(file) << "x"; }
  // In order: no cwd, one that is not a string, a relative path, a path that does not exist, and a
  // path that exists but is a regular file.
  const std::string cases[] = {
      R"({})",
      R"({"cwd":5})",
      R"({"cwd":"relative/dir"})",
      R"({"cwd":"/no/such/dir/anywhere"})",
      R"({"cwd":")" + file.string() + R"("})",
  };
  for (const std::string& params : cases) {
    Harness h(BaseOptions());
    h.Line(R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":)" + params + "}");
    const auto out = h.Output();
    ASSERT_EQ(out.size(), 1u) << params;
    EXPECT_EQ(out[0]["error"]["code"], -32602) << params;
    EXPECT_TRUE(h.Sessions().Created().empty()) << params;
    EXPECT_EQ(h.Dials(), 0u);

    AcpOptions fixed = BaseOptions();
    fixed.workspaceRoot = "/fixed/by/flag";
    fixed.enableRunner = true;
    Harness f(fixed);
    f.Line(R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":)" + params + "}");
    // The fixed root reaches both the session source and the runner unchanged, whatever the cwd in
    // the params was.
    EXPECT_EQ(f.Sessions().Created(), std::vector<std::string>{"/fixed/by/flag"}) << params;
    ASSERT_EQ(f.RunnerSpecs().size(), 1u);
    EXPECT_EQ(f.RunnerSpecs()[0].workspaceRoot, "/fixed/by/flag");
  }
}

// Being signed out does not stop initialize, which still has to tell the IDE how to sign in.
// authenticate performs no sign-in of its own: it looks at the stored state again, so the same
// request fails before the flag changes and succeeds after it.
TEST(AcpAdapterTest, SignInIsAskedForWhenASessionIsWantedAndAuthenticateRereadsIt) {
  Harness h(BaseOptions());
  h.Sessions().signedIn = false;
  h.Line(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":1}})");
  h.Line(kNewSession);
  h.Line(R"({"jsonrpc":"2.0","id":"a","method":"authenticate","params":{"methodId":"zu-login"}})");
  h.Sessions().signedIn = true;  // the user ran zu login meanwhile
  h.Line(R"({"jsonrpc":"2.0","id":"b","method":"authenticate","params":{"methodId":"zu-login"}})");
  h.Line(kNewSession);
  const auto out = h.Output();
  ASSERT_EQ(out.size(), 5u);
  EXPECT_EQ(out[0]["result"]["authMethods"][0]["id"], "zu-login");
  // Shared by two checks, since session/new and authenticate must report the missing sign-in with
  // the same code and text.
  const Json authRequired{{"code", -32000}, {"message", "sign in with zu login"}};
  EXPECT_EQ(out[1]["error"], authRequired);
  EXPECT_EQ(out[2]["error"], authRequired);
  EXPECT_EQ(out[3], (Json{{"jsonrpc", "2.0"}, {"id", "b"}, {"result", Json::object()}}));
  EXPECT_EQ(out[4]["result"]["sessionId"], "sess-1");
  // Of the two session/new lines, just the one sent after signing in got as far as a dial.
  EXPECT_EQ(h.Dials(), 1u);
}

// The runner is started before the gateway is dialled. In the runner cases the dial is set to fail
// as well, yet the runner's error is the one reported and the dial count does not move. The
// opening words of the message depend on whether session/new or a prompt needed the connection.
TEST(AcpAdapterTest, ConnectFailuresAnswerWithTheErrorText) {
  struct Case {
    bool prompt;  // false: the failure is on "session/new"
    bool runnerFails;
    const char* want;
  };
  const Case cases[] = {
      {false, false, "Failed to connect to vost-server: ws: dial refused"},
      {true, false, "vost-server not connected: ws: dial refused"},
      {false, true, "Failed to connect to vost-server: runner: no workspace"},
      {true, true, "vost-server not connected: runner: no workspace"},
  };
  for (const Case& c : cases) {
    AcpOptions o = BaseOptions();
    o.enableRunner = c.runnerFails;
    Harness h(o);
    // A prompt needs a session that opened well, so it is opened before the errors are set.
    // Dropping its connection then forces the prompt to connect again, which is where the failure
    // strikes.
    if (c.prompt) {
      h.Line(kNewSession);
      h.LastConn()->Drop();
    }
    // Taken after the setup, because the prompt cases have already dialled once for session/new.
    const size_t dialsBefore = h.Dials();
    h.dialError = base::Error::New("ws: dial refused");
    if (c.runnerFails) h.runnerError = base::Error::New("runner: no workspace");
    h.Line(c.prompt ? Prompt(7)
                    : std::string(R"({"jsonrpc":"2.0","id":7,"method":"session/new","params":{"cwd":"/"}})"));
    const auto out = h.Output();
    ASSERT_FALSE(out.empty());
    // Looks at the last line, since the prompt cases also have the earlier session/new answer in
    // their output.
    EXPECT_EQ(out.back()["error"], (Json{{"code", -32000}, {"message", c.want}}));
    EXPECT_EQ(out.back()["id"], 7);
    EXPECT_EQ(h.Dials() - dialsBefore, c.runnerFails ? 0u : 1u);
    // A session the IDE never learnt of is deleted at once.
    if (!c.prompt) {
      EXPECT_EQ(h.Sessions().Discarded(), std::vector<std::string>{"sess-1"});
    }
  }

  // Here the failure comes one step earlier, when the session itself is created. The text opens
  // with the same words as a failed dial.
  Harness refused(BaseOptions());
  refused.Sessions().createError = base::Error::New("dial tcp 127.0.0.1:9: connection refused");
  refused.Line(kNewSession);
  EXPECT_EQ(refused.Output()[0]["error"],
            (Json{{"code", -32000},
                  {"message", "Failed to connect to vost-server: dial tcp 127.0.0.1:9: connection refused"}}));
  // The process stays up and the next request tries again.
  refused.Sessions().createError.reset();
  refused.Line(kNewSession);
  EXPECT_EQ(refused.Output()[1]["result"]["sessionId"], "sess-1");
}

// Checks where a runner's settings come from and that its life is tied to one connection. Its own
// token and the fixed workspace win where given; otherwise the client's token and the session's
// cwd are used.
TEST(AcpAdapterTest, RunnerStartsWithEachConnection) {
  std::vector<std::string> logged;
  AcpOptions o = BaseOptions();
  o.enableRunner = true;
  // The callback keeps a reference to logged, which is declared before the harness and so outlives
  // it.
  o.logFn = [&](std::string_view level, std::string_view message) {
    logged.push_back(std::string(level) + " " + std::string(message));
  };
  Harness h(o);
  h.Line(kNewSession);
  auto specs = h.RunnerSpecs();
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].endpoint.wsUrl, "ws://127.0.0.1:9/gw");
  EXPECT_EQ(specs[0].endpoint.sessionId, "sess-1");
  EXPECT_EQ(specs[0].endpoint.token, "tok");  // no runner token: the client's
  EXPECT_EQ(specs[0].workspaceRoot, "/");     // the session's cwd
  ASSERT_TRUE(specs[0].logFn);
  specs[0].logFn("info", "hello");
  // The whole list is compared, so the runner's line must arrive through the adapter's log
  // function and nothing else may have been logged before it.
  EXPECT_EQ(logged, std::vector<std::string>{"info hello"});

  h.LastConn()->Drop();
  // The dropped connection is not replaced until something needs it: this prompt makes the second
  // dial and starts the second runner.
  h.Line(Prompt(2));
  EXPECT_EQ(h.Dials(), 2u);
  ASSERT_EQ(h.RunnerSpecs().size(), 2u);
  EXPECT_EQ(h.Runner(0)->stops.load(), 1);  // the old runner went with the old connection
  EXPECT_EQ(h.Runner(1)->stops.load(), 0);

  AcpOptions own = BaseOptions();
  own.enableRunner = true;
  own.workspaceRoot = "/work/space";
  Harness h2(own);
  h2.Sessions().runnerToken = "runner-tok";
  h2.Line(kNewSession);
  ASSERT_EQ(h2.RunnerSpecs().size(), 1u);
  EXPECT_EQ(h2.RunnerSpecs()[0].endpoint.token, "runner-tok");
  EXPECT_EQ(h2.RunnerSpecs()[0].workspaceRoot, "/work/space");

  Harness none(BaseOptions());
  none.Line(kNewSession);
  EXPECT_TRUE(none.RunnerSpecs().empty());
}

// Follows two prompts through the gateway. The first gives its text as a plain string in "prompt",
// the second in "text", and both reach the gateway in the same "text" member.
TEST(AcpAdapterTest, PromptSendsTheTextAndAnswersOnlyWhenTheTurnEnds) {
  Harness h(BaseOptions());
  h.Line(kNewSession);
  h.Line(
      R"({"jsonrpc":"2.0","id":5,"method":"session/prompt","params":{"sessionId":"sess-1","promptId":"my-p","prompt":"hello <world>"}})");
  // The one line is the answer to session/new; the prompt stays unanswered while its turn runs.
  EXPECT_EQ(h.RawOutput().size(), 1u);
  auto sent = h.LastConn()->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, "user_prompt");
  EXPECT_EQ(sent[0].sessionId, "sess-1");
  // The adapter numbers what it sends itself, starting at 1 and apart from the seq values the
  // gateway uses.
  EXPECT_EQ(sent[0].seq, 1);
  EXPECT_EQ(PayloadOf(sent[0]), (Json{{"prompt_id", "my-p"}, {"text", "hello <world>"}}));

  // An empty delta marked done ends the turn without any text. Without it the next prompt would be
  // refused, because a turn would still be active.
  h.LastConn()->Push("assistant_delta", Json{{"delta", ""}, {"done", true}}, 1);
  h.Line(
      R"({"jsonrpc":"2.0","id":6,"method":"session/prompt","params":{"sessionId":"sess-1","promptId":"","text":"again"}})");
  sent = h.LastConn()->Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].seq, 2);
  const Json p = PayloadOf(sent[1]);
  // An empty promptId counts as none, so one is made up: "p-" and twelve lowercase hex digits. The
  // value differs between runs, so just its shape is checked.
  EXPECT_TRUE(std::regex_match(p["prompt_id"].get<std::string>(), std::regex("p-[0-9a-f]{12}"))) << p;
  EXPECT_EQ(p["text"], "again");
}

// A session holds one turn at a time. The refusal carries the id of the second prompt, and the
// first must keep its own id so that its end is still answered to the right request.
TEST(AcpAdapterTest, SecondPromptDuringATurnIsRefusedAndTheFirstGoesOn) {
  Harness h(BaseOptions());
  Open(h);
  h.Line(Prompt(1));
  h.Line(Prompt(2));
  auto out = h.Output();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (Json{{"jsonrpc", "2.0"},
                          {"id", 2},
                          {"error", {{"code", -32002}, {"message", "A prompt turn is already active"}}}}));
  EXPECT_EQ(SentTypes(*h.LastConn()), std::vector<std::string>{"user_prompt"});

  h.LastConn()->Push("assistant_delta", Json{{"delta", "done"}, {"done", true}}, 1);
  out = h.Output();
  // The refusal, the chunk for "done" and the end of the first turn.
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2], (Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"stopReason", "end_turn"}}}}));
}

// Calls the parser directly, without an adapter. A string "text" wins over "prompt" even when
// empty, while one of another type is passed over. "prompt" may be a string or an array of blocks,
// whose texts are joined by newlines; an object in its place gives an empty text, not an error.
TEST(AcpAdapterTest, PromptTextPrecedenceJoiningAndContext) {
  struct Case {
    const char* params;  // nullptr: no params
    const char* want;
  };
  // The fence must be longer than any run of backticks inside: text holding three gets a fence of
  // four, or the content would close it early. A newline is added before the closing fence where
  // the text lacks one, so "print(1)\n" gets no blank line. A link without a name shows its uri in
  // both places.
  const Case cases[] = {
      {nullptr, ""},
      {R"({})", ""},
      {R"({"text":"t","prompt":"p"})", "t"},
      {R"({"text":"","prompt":"p"})", ""},
      {R"({"text":5,"prompt":"p"})", "p"},
      {R"({"prompt":[{"type":"text","text":"a"},{"text":"untyped"},{"type":"text","text":"b"}]})", "a\nuntyped\nb"},
      {R"({"prompt":[]})", ""},
      {R"({"prompt":{"text":"x"}})", ""},
      // Context the IDE attached: an embedded file in a fence naming it, a link as a link.
      {R"({"prompt":[{"type":"text","text":"explain"},{"type":"resource","resource":{"uri":"file:///w/main.py","text":"print(1)\n"}}]})",
       "explain\n```file:///w/main.py\nprint(1)\n```"},
      {R"({"prompt":[{"type":"resource","resource":{"uri":"file:///w/a.md","mimeType":"text/markdown","text":"x ``` y"}}]})",
       "````file:///w/a.md\nx ``` y\n````"},
      {R"({"prompt":[{"type":"resource_link","uri":"file:///w/b.c","name":"b.c"},{"type":"resource_link","uri":"https://x/y"}]})",
       "[b.c](file:///w/b.c)\n[https://x/y](https://x/y)"},
  };
  for (const Case& c : cases) {
    // Left unset for the nullptr case, so that a request without params is told apart from one
    // whose params are an empty object.
    std::optional<Json> params;
    if (c.params) params = Json::parse(c.params);
    auto prompt = ParseAcpPrompt(params);
    ASSERT_TRUE(prompt.has_value()) << (c.params ? c.params : "none");
    EXPECT_EQ(prompt->text, c.want) << (c.params ? c.params : "none");
    // Both entry points must agree on the text for the same params.
    EXPECT_EQ(ExtractPromptText(params), c.want);
  }
  // The blocks are kept as given for the history, a bare text object as the text block it is.
  auto kept = ParseAcpPrompt(Json::parse(R"({"prompt":[{"text":"a"},{"type":"resource_link","uri":"u","name":"n"}]})"));
  ASSERT_TRUE(kept.has_value());
  EXPECT_EQ(kept->blocks, Json::parse(R"([{"type":"text","text":"a"},{"type":"resource_link","uri":"u","name":"n"}])"));
}

// One block that cannot be forwarded refuses the whole prompt, including the text blocks before
// it, so the IDE does not believe the agent saw everything. The message gives the block's index
// from 0: the audio block after a text block is "prompt[1]".
TEST(AcpAdapterTest, ContentThatCannotReachTheAgentIsRefusedNotDropped) {
  struct Case {
    const char* prompt;
    const char* message;
  };
  // A resource is judged by what it holds: one with "text" is accepted in the test above, while
  // one with "blob" is refused here.
  const Case cases[] = {
      {R"([{"type":"image","data":"xx","mimeType":"image/png"}])",
       "Invalid params: prompt[0]: zu cannot forward image content to the agent"},
      {R"([{"type":"text","text":"hear"},{"type":"audio","data":"xx","mimeType":"audio/wav"}])",
       "Invalid params: prompt[1]: zu cannot forward audio content to the agent"},
      {R"([{"type":"resource","resource":{"uri":"file:///w/x.bin","blob":"AAEC"}}])",
       "Invalid params: prompt[0]: zu cannot forward a binary resource to the agent; attach it as text"},
      {R"([{"type":"hologram"}])",
       "Invalid params: prompt[0]: zu cannot forward content of type \"hologram\" to the agent"},
      {R"(["loose"])", "Invalid params: prompt[0]: not a content block"},
      {R"([{"type":"resource_link","name":"no uri"}])", "Invalid params: prompt[0]: a resource link without a uri"},
  };
  for (const Case& c : cases) {
    Harness h(BaseOptions());
    Open(h);
    h.Line(
        std::string(R"({"jsonrpc":"2.0","id":4,"method":"session/prompt","params":{"sessionId":"sess-1","prompt":)") +
        c.prompt + "}}");
    const auto out = h.Output();
    ASSERT_EQ(out.size(), 1u) << c.prompt;
    EXPECT_EQ(out[0]["error"], (Json{{"code", -32602}, {"message", c.message}})) << c.prompt;
    EXPECT_TRUE(h.LastConn()->Sent().empty()) << "nothing reached the gateway: " << c.prompt;
    // No turn was started: the next prompt goes through.
    h.Line(Prompt(5));
    EXPECT_EQ(SentTypes(*h.LastConn()), std::vector<std::string>{"user_prompt"});
  }
}

// The prompt is answered first, with the stop reason "cancelled", and then the cancel request
// itself. The turn ends on the adapter's side at once, without waiting for the gateway to confirm.
// A missing or empty reason is replaced by "Cancelled by IDE".
TEST(AcpAdapterTest, CancelEndsTheTurnThenAnswersTheCancel) {
  struct Case {
    const char* params;
    const char* reason;
  };
  const Case cases[] = {
      {R"({"sessionId":"sess-1"})", "Cancelled by IDE"},
      {R"({"sessionId":"sess-1","reason":""})", "Cancelled by IDE"},
      {R"({"sessionId":"sess-1","reason":"user pressed stop"})", "user pressed stop"},
  };
  for (const Case& c : cases) {
    Harness h(BaseOptions());
    Open(h);
    h.Line(Prompt(1));
    h.Line(std::string(R"({"jsonrpc":"2.0","id":"c","method":"session/cancel","params":)") + c.params + "}");
    const auto out = h.Output();
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0], (Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"stopReason", "cancelled"}}}}));
    EXPECT_EQ(out[1], (Json{{"jsonrpc", "2.0"}, {"id", "c"}, {"result", Json::object()}}));
    const auto sent = h.LastConn()->Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].type, "cancel");
    EXPECT_EQ(PayloadOf(sent[1]), (Json{{"reason", c.reason}}));
    // The turn is over: a late end from the gateway writes nothing more.
    h.LastConn()->Push("session_status", Status("closed"), 1);
    // Had the turn still been open, "closed" would have answered the prompt a second time, with
    // "end_turn".
    EXPECT_EQ(h.RawOutput().size(), 2u);
  }
}

// The gateway gets both cancels, but one answer is written: the second line has no id and is a
// notification.
TEST(AcpAdapterTest, CancelWithoutATurn) {
  Harness h(BaseOptions());
  Open(h);
  // Still sent to the gateway, and the request answered.
  h.Line(R"({"jsonrpc":"2.0","id":3,"method":"session/cancel","params":{"sessionId":"sess-1"}})");
  h.Line(R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"sess-1","reason":"note"}})");
  const auto out = h.Output();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (Json{{"jsonrpc", "2.0"}, {"id", 3}, {"result", Json::object()}}));
  const auto sent = h.LastConn()->Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(PayloadOf(sent[0]), (Json{{"reason", "Cancelled by IDE"}}));
  EXPECT_EQ(PayloadOf(sent[1]), (Json{{"reason", "note"}}));
}

// The single output line answers the prompt under its id 9. The notification has no id to answer,
// yet the gateway is still told to cancel.
TEST(AcpAdapterTest, CancelNotificationEndsTheTurnWithoutItsOwnAnswer) {
  Harness h(BaseOptions());
  Open(h);
  h.Line(Prompt(9));
  h.Line(R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"sess-1"}})");
  const auto out = h.Output();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (Json{{"jsonrpc", "2.0"}, {"id", 9}, {"result", {{"stopReason", "cancelled"}}}}));
  EXPECT_EQ(SentTypes(*h.LastConn()), (std::vector<std::string>{"user_prompt", "cancel"}));
}

// Tool names are matched exactly, case included: "Bash" is "execute" but "bash" falls to "other",
// as do unknown and empty names.
TEST(AcpAdapterTest, ToolKinds) {
  struct Case {
    const char* tool;
    const char* kind;
  };
  const Case cases[] = {{"Read", "read"},    {"Edit", "edit"},      {"Write", "edit"},
                        {"Bash", "execute"}, {"Glob", "search"},    {"Grep", "search"},
                        {"bash", "other"},   {"WebFetch", "other"}, {"", "other"}};
  for (const Case& c : cases) EXPECT_EQ(MapAcpToolKind(c.tool), c.kind) << c.tool;
}

// A Write's diff shows what the file held before, read through the path guard: a path the
// agent names outside the workspace, or a credential file, is never read for it.
TEST(AcpAdapterTest, WriteDiffReadsTheOldTextThroughTheGuard) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("zu-acp-diff-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
  // Clears what an earlier run may have left under the same name, so that "new.md" really is
  // missing and the old texts are the ones written below.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "ws");
  // The unnamed stream is closed at the end of the statement, so the text is on disk before the
  // adapter reads the file.
  std::ofstream(dir / "ws" / "notes.md") << "before\n";
  std::ofstream(dir / "outside.txt") << "secret\n";
  std::ofstream(dir / "ws" / ".zu.json") << "{}\n";
  AcpOptions opts = BaseOptions();
  // Open asks for "/" as its cwd, but the fixed root takes its place, so relative paths in the
  // cases are resolved inside "ws".
  opts.workspaceRoot = (dir / "ws").string();
  Harness h(opts);
  Open(h);
  struct Case {
    std::string path;
    Json oldText;
  };
  // A refused path and a file that does not exist yet look the same to the IDE: oldText is null
  // for both. The outside file and the workspace file are each tried by a relative and an absolute
  // path.
  const Case cases[] = {
      {"notes.md", "before\n"},    {(dir / "ws" / "notes.md").string(), "before\n"},
      {"../outside.txt", nullptr}, {(dir / "outside.txt").string(), nullptr},
      {".zu.json", nullptr},       {"new.md", nullptr},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    protocol::ToolExecutePayload call;
    // A fresh call id for each case ("w1", "w2" and so on) lets the check below prove that the
    // update read belongs to this call.
    call.callId = "w" + std::to_string(++n);
    call.tool = "Write";
    call.input = Json{{"path", c.path}, {"content", "after\n"}};
    // The start has to come first, because the path is in its input and the result below carries
    // none. Nothing here carries out the Write, so "notes.md" still holds "before\n" when the
    // second case reads it.
    AcpAdapterProbe::CallStarted(h.Adapter(), "sess-1", call);
    protocol::ToolResultPayload result;
    result.callId = call.callId;
    result.tool = "Write";
    result.ok = true;
    AcpAdapterProbe::CallEnded(h.Adapter(), "sess-1", result);
    const Json update = h.Output().back()["params"]["update"];
    ASSERT_EQ(update["toolCallId"], call.callId);
    EXPECT_EQ(update["content"][0]["oldText"], c.oldText);
  }
  std::filesystem::remove_all(dir);
}

// Each permission request gives two output lines: a tool_call update, then a
// session/request_permission that refers to the same toolCallId. Two requests therefore give four
// lines.
TEST(AcpAdapterTest, PermissionRequestsReachTheIde) {
  Harness h(BaseOptions());
  Open(h);
  h.Line(Prompt(1));
  FakeConn& c = *h.LastConn();
  c.Push("permission_request", Json{{"call_id", "c1"}, {"tool", "Write"}, {"description", ""}}, 1);
  // The two lines take their titles from different places: the tool call shows the command, "ls",
  // and the request shows the description, "run ls". For "c1", with no description and no input,
  // both fall back to the tool's name and an empty rawInput.
  c.Push("permission_request",
         Json{{"call_id", "c2"}, {"tool", "Bash"}, {"description", "run ls"}, {"input", {{"command", "ls"}}}}, 2);
  const auto out = h.Output();
  ASSERT_EQ(out.size(), 4u);
  // Each request refers to a tool call announced just before it.
  EXPECT_EQ(out[0]["params"]["update"], (Json{{"sessionUpdate", "tool_call"},
                                              {"toolCallId", "c1"},
                                              {"title", "Write"},
                                              {"kind", "edit"},
                                              {"status", "pending"},
                                              {"locations", Json::array()},
                                              {"rawInput", Json::object()}}));
  EXPECT_EQ(out[2]["params"]["update"]["toolCallId"], "c2");
  EXPECT_EQ(out[2]["params"]["update"]["title"], "ls");
  // The optionId values are what the IDE sends back, and the adapter turns them into decisions, so
  // a change here must be matched where answers are read.
  const Json options =
      Json::array({Json{{"optionId", "allow"}, {"name", "Allow"}, {"kind", "allow_once"}},
                   Json{{"optionId", "allow_always"}, {"name", "Always allow"}, {"kind", "allow_always"}},
                   Json{{"optionId", "deny"}, {"name", "Deny"}, {"kind", "reject_once"}},
                   Json{{"optionId", "deny_always"}, {"name", "Always deny"}, {"kind", "reject_always"}}});
  // This is a request from the adapter to the IDE, so the adapter makes the id: a string with a
  // counter, "perm-1" and then "perm-2".
  EXPECT_EQ(out[1], (Json{{"jsonrpc", "2.0"},
                          {"id", "perm-1"},
                          {"method", "session/request_permission"},
                          {"params",
                           {{"sessionId", "sess-1"},
                            {"options", options},
                            {"toolCall",
                             {{"toolCallId", "c1"},
                              {"title", "Write"},
                              {"kind", "edit"},
                              {"status", "pending"},
                              {"rawInput", Json::object()}}}}}}));
  EXPECT_EQ(out[3]["id"], "perm-2");
  EXPECT_EQ(out[3]["params"]["toolCall"], (Json{{"toolCallId", "c2"},
                                                {"title", "run ls"},
                                                {"kind", "execute"},
                                                {"status", "pending"},
                                                {"rawInput", {{"command", "ls"}}}}));
}

// An answer that is not a clear allow becomes a deny, so a malformed or failed reply cannot let a
// tool run. The two "always" choices send the same decision as the single ones, with a remember
// member added.
TEST(AcpAdapterTest, PermissionAnswersBecomeDecisions) {
  struct Case {
    const char* answer;  // the members after "id"
    const char* decision;
    const char* reason;  // "" : no reason member
    bool remember = false;
  };
  // A reason that is not a string is dropped, as with 7. A result that is no object is denied with
  // a fixed reason, and an error answer passes its message on as the reason. "reject_always" is
  // understood as well, although the offered option is called "deny_always".
  const Case cases[] = {
      {R"("result":{"outcome":{"outcome":"selected","optionId":"allow"}})", "allow", ""},
      {R"("result":{"outcome":{"outcome":"selected","optionId":"allow_always"}})", "allow", "", true},
      {R"("result":{"outcome":{"outcome":"selected","optionId":"deny"}})", "deny", ""},
      {R"("result":{"outcome":{"outcome":"selected","optionId":"deny_always"}})", "deny", "", true},
      {R"("result":{"outcome":{"outcome":"selected","optionId":"reject_always"}})", "deny", "", true},
      {R"("result":{"outcome":{"outcome":"cancelled"}})", "deny", "cancelled by user"},
      {R"("result":{"decision":"allow","reason":"fine"})", "allow", "fine"},
      {R"("result":{"decision":"deny","reason":7})", "deny", ""},
      {R"("result":{"decision":"maybe"})", "deny", ""},
      {R"("result":{})", "deny", ""},
      {R"("result":"yes")", "deny", "invalid permission response"},
      {R"("result":null)", "deny", "invalid permission response"},
      {R"("error":{"code":-32603,"message":"IDE crashed"})", "deny", "IDE crashed"},
  };
  for (const Case& c : cases) {
    Harness h(BaseOptions());
    h.Line(R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{"cwd":"/"}})");
    // No prompt was sent: a permission request is passed on to the IDE even when no turn is open.
    h.LastConn()->Push("permission_request", Json{{"call_id", "call-7"}, {"tool", "Read"}, {"description", "d"}}, 1);
    h.Line(std::string(R"({"jsonrpc":"2.0","id":"perm-1",)") + c.answer + "}");
    const auto sent = h.LastConn()->Sent();
    ASSERT_EQ(sent.size(), 1u) << c.answer;
    EXPECT_EQ(sent[0].type, "permission_response");
    Json want{{"call_id", "call-7"}, {"decision", c.decision}};
    // Both members are added just when set, so the comparison also fails if the adapter sends an
    // empty reason or a remember of false.
    if (*c.reason) want["reason"] = c.reason;
    if (c.remember) want["remember"] = true;
    EXPECT_EQ(PayloadOf(sent[0]), want) << c.answer;
    EXPECT_EQ(h.RawOutput().size(), 3u);  // the session/new answer, the tool call and the request; nothing more
  }
}

// An answer counts when its id is the very string the adapter gave out, and then once: the first
// match takes the pending request away, so the repeated line sends nothing.
TEST(AcpAdapterTest, PermissionAnswersAreMatchedByStringId) {
  Harness h(BaseOptions());
  h.Line(R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{"cwd":"/"}})");
  FakeConn& c = *h.LastConn();
  c.Push("permission_request", Json{{"call_id", "c1"}, {"tool", "Read"}, {"description", "d"}}, 1);
  // Holds the closing brace of the whole message too, so the lines below add just the opening part
  // with the id.
  const char* allow = R"("result":{"outcome":{"outcome":"selected","optionId":"allow"}}})";
  h.Line(std::string(R"({"jsonrpc":"2.0","id":1,)") + allow);         // number 1 is not "perm-1"
  h.Line(std::string(R"({"jsonrpc":"2.0","id":"1",)") + allow);       // nor is the string "1"
  h.Line(std::string(R"({"jsonrpc":"2.0","id":"perm-9",)") + allow);  // nothing pending under it
  EXPECT_TRUE(c.Sent().empty());
  h.Line(std::string(R"({"jsonrpc":"2.0","id":"perm-1",)") + allow);
  h.Line(std::string(R"({"jsonrpc":"2.0","id":"perm-1",)") + allow);  // answered already
  const auto sent = c.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(PayloadOf(sent[0]), (Json{{"call_id", "c1"}, {"decision", "allow"}}));
}

// Covers a request settled elsewhere while the IDE is still asking. Pending requests are dropped
// by call id, so both requests for "c1" go at once and the one for "c2" stays. Any decision but
// "allow", the empty one included, reports the call as failed.
TEST(AcpAdapterTest, PermissionResolvedUpdatesTheToolCallAndDropsPendingRequests) {
  struct Case {
    const char* decision;
    const char* status;
  };
  const Case cases[] = {{"allow", "in_progress"}, {"deny", "failed"}, {"", "failed"}};
  for (const Case& c : cases) {
    Harness h(BaseOptions());
    h.Line(R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{"cwd":"/"}})");
    FakeConn& conn = *h.LastConn();
    conn.Push("permission_request", Json{{"call_id", "c1"}, {"tool", "Bash"}, {"description", "d"}}, 1);
    // A second request for the same call is a new question with its own id, "perm-2", but the tool
    // call is not announced again.
    conn.Push("permission_request", Json{{"call_id", "c1"}, {"tool", "Bash"}, {"description", "again"}}, 2);
    conn.Push("permission_request", Json{{"call_id", "c2"}, {"tool", "Bash"}, {"description", "other"}}, 3);
    conn.Push("permission_resolved", Json{{"call_id", "c1"}, {"decision", c.decision}}, 4);
    // The answer, c1's tool call and two requests, c2's tool call and request, then the update.
    const auto out = h.OutputSince(6);
    ASSERT_EQ(out.size(), 1u);
    Json update{{"sessionUpdate", "tool_call_update"}, {"toolCallId", "c1"}, {"status", c.status}};
    // A refused call will not run: this update closes it, saying why.
    if (std::string_view(c.status) == "failed") {
      update["content"] =
          Json::array({Json{{"type", "content"}, {"content", {{"type", "text"}, {"text", "Permission denied"}}}}});
    }
    EXPECT_EQ(out[0], (Json{{"jsonrpc", "2.0"},
                            {"method", "session/update"},
                            {"params", {{"sessionId", "sess-1"}, {"update", update}}}}));
    const char* allow = R"("result":{"outcome":{"outcome":"selected","optionId":"allow"}}})";
    h.Line(std::string(R"({"jsonrpc":"2.0","id":"perm-1",)") + allow);
    h.Line(std::string(R"({"jsonrpc":"2.0","id":"perm-2",)") + allow);
    h.Line(std::string(R"({"jsonrpc":"2.0","id":"perm-3",)") + allow);
    const auto sent = conn.Sent();
    ASSERT_EQ(sent.size(), 1u);  // only c2's request was still pending
    EXPECT_EQ(PayloadOf(sent[0])["call_id"], "c2");
  }
}

// "idle" ends a turn after it has been seen working, by "running" or "waiting_permission"; a
// leading "idle" may just describe the state before the prompt. "error" and "closed" need no such
// sign and end the turn at once, the first as "refusal", the second as "end_turn".
TEST(AcpAdapterTest, SessionStatusesEndTheTurnByTheRules) {
  struct Case {
    std::vector<const char*> statuses;
    const char* stopReason;  // nullptr: the turn stays open
  };
  const Case cases[] = {
      {{"idle"}, nullptr},
      {{"running", "idle"}, "end_turn"},
      {{"waiting_permission", "idle"}, "end_turn"},
      {{"idle", "running"}, nullptr},
      {{"error"}, "refusal"},
      {{"running", "error"}, "refusal"},
      {{"closed"}, "end_turn"},
      {{"starting"}, nullptr},
      {{"running", "running"}, nullptr},
  };
  for (const Case& c : cases) {
    Harness h(BaseOptions());
    Open(h);
    h.Line(Prompt(1));
    int64_t seq = 0;
    // The seq is raised before use, so the envelopes count up from 1 and go on counting in the
    // checks further down.
    for (const char* s : c.statuses) h.LastConn()->Push("session_status", Status(s), ++seq);
    const auto out = h.Output();
    if (!c.stopReason) {
      EXPECT_TRUE(out.empty()) << c.statuses.size();
      // An open turn must write nothing, so there is no answer to compare.
      continue;
    }
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0], (Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"stopReason", c.stopReason}}}}));
    // Ended once: further statuses find no turn.
    h.LastConn()->Push("session_status", Status("running"), ++seq);
    h.LastConn()->Push("session_status", Status("idle"), ++seq);
    h.LastConn()->Push("session_status", Status("error"), ++seq);
    EXPECT_EQ(h.RawOutput().size(), 1u);
  }
}

// Without a turn there is no prompt id to answer, so even statuses that would end one stay silent.
// The one line counted is the answer to session/new.
TEST(AcpAdapterTest, StatusWithoutATurnWritesNothing) {
  Harness h(BaseOptions());
  h.Line(R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{"cwd":"/"}})");
  for (const char* s : {"running", "idle", "error", "closed"}) h.LastConn()->Push("session_status", Status(s), 1);
  EXPECT_EQ(h.RawOutput().size(), 1u);
}

// Six envelopes give four lines: the two empty deltas make no chunk, and the closing "idle" finds
// the turn already ended. The text of the final delta must be written before the prompt's answer,
// or the IDE would get it after the turn was over.
TEST(AcpAdapterTest, DeltasBecomeChunksAndAFinalDeltaEndsTheTurn) {
  Harness h(BaseOptions());
  Open(h);
  h.Line(Prompt(1));
  FakeConn& c = *h.LastConn();
  c.Push("thinking_delta", Json{{"delta", "hmm & <so>"}}, 1);
  c.Push("thinking_delta", Json{{"delta", ""}}, 2);
  c.Push("assistant_delta", Json{{"delta", "Hello"}}, 3);
  c.Push("assistant_delta", Json{{"delta", ""}}, 4);
  c.Push("assistant_delta", Json{{"delta", " world"}, {"done", true}}, 5);
  c.Push("session_status", Status("idle"), 6);
  auto chunk = [](const char* kind, const char* text) {
    return Json{{"jsonrpc", "2.0"},
                {"method", "session/update"},
                {"params",
                 {{"sessionId", "sess-1"},
                  {"update", {{"sessionUpdate", kind}, {"content", {{"type", "text"}, {"text", text}}}}}}}};
  };
  const auto out = h.Output();
  ASSERT_EQ(out.size(), 4u);
  EXPECT_EQ(out[0], chunk("agent_thought_chunk", "hmm & <so>"));
  EXPECT_EQ(out[1], chunk("agent_message_chunk", "Hello"));
  EXPECT_EQ(out[2], chunk("agent_message_chunk", " world"));
  EXPECT_EQ(out[3], (Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"stopReason", "end_turn"}}}}));
  // Output returns parsed lines, where the escapes have turned back into characters, so the
  // escaping of &, < and > has to be checked on the raw line.
  EXPECT_NE(h.RawOutput()[0].find(R"(hmm \u0026 \u003cso\u003e)"), std::string::npos);
}

// The turn is open throughout, so an envelope that wrongly ended it would show up as output too,
// not just a stray chunk.
TEST(AcpAdapterTest, UndecodableEnvelopesAreIgnored) {
  Harness h(BaseOptions());
  Open(h);
  h.Line(Prompt(1));
  FakeConn& c = *h.LastConn();
  c.Deliver("not an envelope");
  c.Deliver(R"({"session_id":"s","seq":1,"timestamp":"t","type":"session_status"})");  // no payload
  c.Push("session_status", Json{{"status", 5}}, 2);
  // done is true here, but the numeric delta spoils the payload as a whole, so the turn must not
  // end.
  c.Push("assistant_delta", Json{{"delta", 1}, {"done", true}}, 3);
  c.Push("permission_request", Json{{"call_id", Json::array()}}, 4);
  c.Push("pty_output", Json{{"data", "x"}}, 5);
  EXPECT_TRUE(h.RawOutput().empty());
}

// The adapter remembers the highest seq it has received and, after a lost connection, asks the
// gateway to go on from there. The failed turn is answered at once, while the new dial waits for
// the next prompt.
TEST(AcpAdapterTest, ConnectionLossFailsTheTurnAndTheNextPromptReplays) {
  AcpOptions o = BaseOptions();
  o.enableRunner = true;
  Harness h(o);
  Open(h);
  h.Line(Prompt(1));
  FakeConn& first = *h.LastConn();
  // The seqs arrive as 5, 3, 7 and 6, so the mark ends at 7 and the later 6 does not lower it
  // either.
  first.Push("session_status", Status("running"), 5);
  first.Push("assistant_delta", Json{{"delta", "x"}}, 3);  // older: must not lower the mark
  first.Push("session_status", Json{{"status", 5}}, 7);    // undecodable payload, but its seq counts
  first.Push("thinking_delta", Json{{"delta", ""}}, 6);
  first.Drop();
  auto out = h.Output();
  // The late delta with seq 3 was still shown as a chunk: an old seq leaves the mark alone but
  // does not drop the envelope.
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1],
            (Json{{"jsonrpc", "2.0"}, {"id", 1}, {"error", {{"code", -32000}, {"message", "connection closed"}}}}));

  h.Line(Prompt(2, "next"));
  ASSERT_EQ(h.Dials(), 2u);
  EXPECT_EQ(h.Runner(0)->stops.load(), 1);
  ASSERT_TRUE(h.Runner(1));
  const auto sent = h.LastConn()->Sent();
  ASSERT_EQ(sent.size(), 2u);
  // The replay must be asked for before the prompt is sent, so that the request for what was
  // missed stands ahead of the new turn.
  EXPECT_EQ(sent[0].type, "replay_request");
  EXPECT_EQ(PayloadOf(sent[0]), (Json{{"last_seq", 7}}));
  EXPECT_EQ(sent[1].type, "user_prompt");
  EXPECT_EQ(PayloadOf(sent[1])["text"], "next");
  EXPECT_EQ(sent[0].seq, 2);  // the counter goes on across connections
  EXPECT_EQ(sent[1].seq, 3);

  h.LastConn()->Push("session_status", Status("closed"), 8);
  out = h.Output();
  ASSERT_EQ(out.size(), 3u);  // the chunk, the failure, and the second turn's end
  EXPECT_EQ(out[2], (Json{{"jsonrpc", "2.0"}, {"id", 2}, {"result", {{"stopReason", "end_turn"}}}}));
}

// The close of an old connection can be reported after a new one has taken its place. The handler
// must then see that the turn belongs to the new connection and leave it running.
TEST(AcpAdapterTest, LateCloseOfAReplacedConnectionLeavesTheNewTurnAlone) {
  Harness h(BaseOptions());
  h.Line(R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{"cwd":"/"}})");
  FakeConn& first = *h.LastConn();
  first.MarkClosed();  // closed, but its close handlers have not run yet
  // The adapter notices that the connection is closed when it needs it, and dials again without
  // waiting for the close handlers.
  h.Line(Prompt(2));
  ASSERT_EQ(h.Dials(), 2u);
  first.RunCloseHandlers();
  EXPECT_EQ(h.RawOutput().size(), 1u);
  // Losing the connection the turn runs on does fail it, which also proves that the turn was still
  // open after the late close above.
  h.LastConn()->Drop();
  const auto out = h.Output();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1]["id"], 2);
  EXPECT_EQ(out[1]["error"]["message"], "connection closed");
}

TEST(AcpAdapterTest, PromptOnAConnectionLostBeforeTheTurnIsAnsweredAtOnce) {
  Harness h(BaseOptions());
  // The connection dies between the dial and the recording of the turn; its close handler
  // then finds no turn, so the prompt itself must be answered.
  Open(h);
  h.LastConn()->Drop();
  // Makes the next dial succeed with a connection that is already closed, which stands for a loss
  // between the dial and the start of the turn.
  h.dialClosed = true;
  h.Line(Prompt(2));
  // The close handler runs after the prompt has been answered and must not answer it a second
  // time; the count of two lines below checks this.
  h.LastConn()->RunCloseHandlers();
  // A cancel is answered with an empty result even though the connection is gone and no turn is
  // left to end.
  h.Line(R"({"jsonrpc":"2.0","id":3,"method":"session/cancel","params":{"sessionId":"sess-1"}})");
  const auto out = h.Output();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0],
            (Json{{"jsonrpc", "2.0"}, {"id", 2}, {"error", {{"code", -32000}, {"message", "connection closed"}}}}));
  EXPECT_EQ(out[1], (Json{{"jsonrpc", "2.0"}, {"id", 3}, {"result", Json::object()}}));
}

// Stopping answers the open prompt with an error, so the IDE is not left waiting, then closes the
// connection and stops the runner.
TEST(AcpAdapterTest, StopFailsTheTurnClosesAndStopsOnce) {
  AcpOptions o = BaseOptions();
  o.enableRunner = true;
  Harness h(o);
  Open(h);
  h.Line(Prompt(1));
  h.Adapter().Stop();
  // The second call must change nothing: one answer, one close and one runner stop are expected
  // after both. Code 1000 is the normal WebSocket closure.
  h.Adapter().Stop();
  const auto out = h.Output();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0]["error"], (Json{{"code", -32000}, {"message", "connection closed"}}));
  EXPECT_EQ(h.LastConn()->CloseCalls(), 1);
  EXPECT_EQ(h.LastConn()->CloseCode(), 1000);
  EXPECT_EQ(h.LastConn()->CloseReason(), "acp stopped");
  EXPECT_EQ(h.Runner(0)->stops.load(), 1);
}

}  // namespace
}  // namespace zu::client
