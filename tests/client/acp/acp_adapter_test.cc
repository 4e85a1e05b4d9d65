// Line-level tests of the IDE adapter: requests in through handleStdioLine, envelopes in
// through a fake gateway connection, every output line checked to be JSON-RPC.

#include "client/acp/acp_adapter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "acp_fakes.h"

namespace zu::client {
namespace {

using acptest::FakeConn;
using acptest::Harness;
using acptest::PayloadOf;
using base::Json;

const char* const kInitializeResult =
    R"("jsonrpc":"2.0","result":{"agentCapabilities":{"loadSession":false,"promptCapabilities":)"
    R"({"audio":false,"embeddedContext":true,"image":false}},"agentInfo":{"name":"zu","version":"0.2.0"},)"
    R"("protocolVersion":1}})";

AcpOptions BaseOptions() {
  AcpOptions o;
  o.endpoint = {"ws://127.0.0.1:9/gw", "sess-1", "tok"};
  return o;
}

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
    EXPECT_EQ(out[0], std::string("{\"id\":") + c.echoed + "," + kInitializeResult + "\n");
    EXPECT_EQ(h.Dials(), 0u);
  }
}

TEST(AcpAdapterTest, SessionIdentifierIsGivenOrGenerated) {
  Harness given(BaseOptions());
  EXPECT_EQ(AcpAdapterProbe::SessionId(given.Adapter()), "sess-1");

  AcpOptions o = BaseOptions();
  o.endpoint.sessionId.clear();
  Harness a(o), b(o);
  const std::string idA = AcpAdapterProbe::SessionId(a.Adapter());
  EXPECT_TRUE(std::regex_match(idA, std::regex("acp-[0-9a-f]{12}"))) << idA;
  EXPECT_NE(idA, AcpAdapterProbe::SessionId(b.Adapter()));

  a.Line(R"({"jsonrpc":"2.0","id":"n","method":"session/new","params":{"cwd":"/","mcpServers":[]}})");
  const auto out = a.Output();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (Json{{"jsonrpc", "2.0"}, {"id", "n"}, {"result", {{"sessionId", idA}}}}));
  EXPECT_NE(a.Dial(0).url.find("session_id=" + idA), std::string::npos);
}

TEST(AcpAdapterTest, LinesThatAreNotRequestsGetNoAnswer) {
  const char* lines[] = {
      "not json",
      R"({"jsonrpc":"2.0","id":1,"method":"session/prompt","params":[]})",
      R"({"jsonrpc":"2.0","id":1,"method":5})",
      R"({"jsonrpc":"2.0","method":"session/update","params":{}})",  // a notification other than cancel
      R"({"jsonrpc":"2.0","id":"perm-1","result":{"outcome":{"outcome":"cancelled"}}})",  // nothing pending
      R"({"jsonrpc":"2.0","id":4,"method":""})",
      "[]",
  };
  Harness h(BaseOptions());
  for (const char* line : lines) h.Line(line);
  EXPECT_TRUE(h.RawOutput().empty());
  EXPECT_EQ(h.Dials(), 0u);
}

TEST(AcpAdapterTest, UnknownMethodIsNotFound) {
  Harness h(BaseOptions());
  h.Line(R"({"jsonrpc":"2.0","id":3,"method":"session/load","params":{"sessionId":"x"}})");
  const auto out = h.Output();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (Json{{"jsonrpc", "2.0"},
                          {"id", 3},
                          {"error", {{"code", -32601}, {"message", "Method not found: session/load"}}}}));
}

TEST(AcpAdapterTest, SessionNewDialsOnceWithTheClientRoleAndToken) {
  struct Case {
    const char* token;
    std::optional<std::string> authorization;
  };
  const Case cases[] = {{"tok", "Bearer tok"}, {"  padded\t", "Bearer padded"}, {"   ", std::nullopt}};
  for (const Case& c : cases) {
    AcpOptions o = BaseOptions();
    o.endpoint.token = c.token;
    Harness h(o);
    h.Line(R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{}})");
    h.Line(R"({"jsonrpc":"2.0","id":2,"method":"session/new","params":{}})");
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
    EXPECT_EQ(h.Output().size(), 2u);
  }
}

TEST(AcpAdapterTest, ConnectFailuresAnswerWithTheErrorText) {
  struct Case {
    const char* method;
    bool runnerFails;
    const char* want;
  };
  const Case cases[] = {
      {"session/new", false, "Failed to connect to vost-server: ws: dial refused"},
      {"session/prompt", false, "vost-server not connected: ws: dial refused"},
      {"session/new", true, "Failed to connect to vost-server: runner: no workspace"},
      {"session/prompt", true, "vost-server not connected: runner: no workspace"},
  };
  for (const Case& c : cases) {
    AcpOptions o = BaseOptions();
    o.enableRunner = c.runnerFails;
    Harness h(o);
    h.dialError = base::Error::New("ws: dial refused");
    if (c.runnerFails) h.runnerError = base::Error::New("runner: no workspace");
    h.Line(std::string(R"({"jsonrpc":"2.0","id":"r","method":")") + c.method + R"(","params":{}})");
    const auto out = h.Output();
    ASSERT_EQ(out.size(), 1u) << c.method;
    EXPECT_EQ(out[0]["error"], (Json{{"code", -32000}, {"message", c.want}}));
    EXPECT_EQ(out[0]["id"], "r");
    EXPECT_EQ(h.Dials(), c.runnerFails ? 0u : 1u);
  }
}

TEST(AcpAdapterTest, RunnerStartsWithEachConnection) {
  std::vector<std::string> logged;
  AcpOptions o = BaseOptions();
  o.enableRunner = true;
  o.logFn = [&](std::string_view level, std::string_view message) {
    logged.push_back(std::string(level) + " " + std::string(message));
  };
  Harness h(o);
  h.Line(R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{}})");
  auto specs = h.RunnerSpecs();
  ASSERT_EQ(specs.size(), 1u);
  EXPECT_EQ(specs[0].endpoint.wsUrl, "ws://127.0.0.1:9/gw");
  EXPECT_EQ(specs[0].endpoint.sessionId, "sess-1");
  EXPECT_EQ(specs[0].endpoint.token, "tok");  // no runner token: the client's
  EXPECT_EQ(specs[0].workspaceRoot, std::filesystem::current_path().string());
  ASSERT_TRUE(specs[0].logFn);
  specs[0].logFn("info", "hello");
  EXPECT_EQ(logged, std::vector<std::string>{"info hello"});

  h.LastConn()->Drop();
  h.Line(R"({"jsonrpc":"2.0","id":2,"method":"session/new","params":{}})");
  EXPECT_EQ(h.Dials(), 2u);
  ASSERT_EQ(h.RunnerSpecs().size(), 2u);
  EXPECT_EQ(h.Runner(0)->stops.load(), 1);  // the old runner went with the old connection
  EXPECT_EQ(h.Runner(1)->stops.load(), 0);

  AcpOptions own = BaseOptions();
  own.enableRunner = true;
  own.runnerToken = "runner-tok";
  own.workspaceRoot = "/work/space";
  Harness h2(own);
  h2.Line(R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{}})");
  ASSERT_EQ(h2.RunnerSpecs().size(), 1u);
  EXPECT_EQ(h2.RunnerSpecs()[0].endpoint.token, "runner-tok");
  EXPECT_EQ(h2.RunnerSpecs()[0].workspaceRoot, "/work/space");

  Harness none(BaseOptions());
  none.Line(R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{}})");
  EXPECT_TRUE(none.RunnerSpecs().empty());
}

TEST(AcpAdapterTest, PromptSendsTheTextAndAnswersOnlyWhenTheTurnEnds) {
  Harness h(BaseOptions());
  h.Line(R"({"jsonrpc":"2.0","id":5,"method":"session/prompt","params":{"promptId":"my-p","prompt":"hello <world>"}})");
  EXPECT_TRUE(h.RawOutput().empty());
  auto sent = h.LastConn()->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].type, "user_prompt");
  EXPECT_EQ(sent[0].sessionId, "sess-1");
  EXPECT_EQ(sent[0].seq, 1);
  EXPECT_EQ(PayloadOf(sent[0]), (Json{{"prompt_id", "my-p"}, {"text", "hello <world>"}}));

  h.LastConn()->Push("assistant_delta", Json{{"delta", ""}, {"done", true}}, 1);
  h.Line(R"({"jsonrpc":"2.0","id":6,"method":"session/prompt","params":{"promptId":"","text":"again"}})");
  sent = h.LastConn()->Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].seq, 2);
  const Json p = PayloadOf(sent[1]);
  EXPECT_TRUE(std::regex_match(p["prompt_id"].get<std::string>(), std::regex("p-[0-9a-f]{12}"))) << p;
  EXPECT_EQ(p["text"], "again");
}

TEST(AcpAdapterTest, SecondPromptDuringATurnIsRefusedAndTheFirstGoesOn) {
  Harness h(BaseOptions());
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
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[2], (Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", {{"stopReason", "end_turn"}}}}));
}

TEST(AcpAdapterTest, ExtractPromptTextPrecedenceAndJoining) {
  struct Case {
    const char* params;  // nullptr: no params
    const char* want;
  };
  const Case cases[] = {
      {nullptr, ""},
      {R"({})", ""},
      {R"({"text":"t","prompt":"p"})", "t"},
      {R"({"text":"","prompt":"p"})", ""},
      {R"({"text":5,"prompt":"p"})", "p"},
      {R"({"prompt":[{"type":"text","text":"a"},{"type":"image","data":"xx","mimeType":"image/png"},{"type":"text","text":"b"}]})",
       "a\nb"},
      {R"({"prompt":[{"type":"resource","text":"r"},"loose",{"text":7},{"text":"z"}]})", "r\nz"},
      {R"({"prompt":[]})", ""},
      {R"({"prompt":{"text":"x"}})", ""},
  };
  for (const Case& c : cases) {
    std::optional<Json> params;
    if (c.params) params = Json::parse(c.params);
    EXPECT_EQ(ExtractPromptText(params), c.want) << (c.params ? c.params : "none");
  }
}

TEST(AcpAdapterTest, CancelEndsTheTurnThenAnswersTheCancel) {
  struct Case {
    const char* params;
    const char* reason;
  };
  const Case cases[] = {
      {R"({"sessionId":"sess-1"})", "Cancelled by IDE"},
      {R"({"reason":""})", "Cancelled by IDE"},
      {R"({"reason":"user pressed stop"})", "user pressed stop"},
  };
  for (const Case& c : cases) {
    Harness h(BaseOptions());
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
    EXPECT_EQ(h.RawOutput().size(), 2u);
  }
}

TEST(AcpAdapterTest, CancelWithoutATurn) {
  Harness h(BaseOptions());
  // Not connected yet: the cancel is dropped, the request still answered.
  h.Line(R"({"jsonrpc":"2.0","id":1,"method":"session/cancel","params":{}})");
  EXPECT_EQ(h.Dials(), 0u);
  h.Line(R"({"jsonrpc":"2.0","id":2,"method":"session/new","params":{}})");
  h.Line(R"({"jsonrpc":"2.0","id":3,"method":"session/cancel","params":{}})");
  h.Line(R"({"jsonrpc":"2.0","method":"session/cancel","params":{"reason":"note"}})");
  const auto out = h.Output();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0], (Json{{"jsonrpc", "2.0"}, {"id", 1}, {"result", Json::object()}}));
  EXPECT_EQ(out[2], (Json{{"jsonrpc", "2.0"}, {"id", 3}, {"result", Json::object()}}));
  const auto sent = h.LastConn()->Sent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(PayloadOf(sent[0]), (Json{{"reason", "Cancelled by IDE"}}));
  EXPECT_EQ(PayloadOf(sent[1]), (Json{{"reason", "note"}}));
}

TEST(AcpAdapterTest, CancelNotificationEndsTheTurnWithoutItsOwnAnswer) {
  Harness h(BaseOptions());
  h.Line(Prompt(9));
  h.Line(R"({"jsonrpc":"2.0","method":"session/cancel","params":{"sessionId":"sess-1"}})");
  const auto out = h.Output();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], (Json{{"jsonrpc", "2.0"}, {"id", 9}, {"result", {{"stopReason", "cancelled"}}}}));
  EXPECT_EQ(SentTypes(*h.LastConn()), (std::vector<std::string>{"user_prompt", "cancel"}));
}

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

TEST(AcpAdapterTest, PermissionRequestsReachTheIde) {
  Harness h(BaseOptions());
  h.Line(Prompt(1));
  FakeConn& c = *h.LastConn();
  c.Push("permission_request", Json{{"call_id", "c1"}, {"tool", "Write"}, {"description", ""}}, 1);
  c.Push("permission_request",
         Json{{"call_id", "c2"}, {"tool", "Bash"}, {"description", "run ls"}, {"input", {{"command", "ls"}}}}, 2);
  const auto out = h.Output();
  ASSERT_EQ(out.size(), 2u);
  const Json options = Json::array({Json{{"optionId", "allow"}, {"name", "Allow"}, {"kind", "allow_once"}},
                                    Json{{"optionId", "deny"}, {"name", "Deny"}, {"kind", "reject_once"}}});
  EXPECT_EQ(out[0], (Json{{"jsonrpc", "2.0"},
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
  EXPECT_EQ(out[1]["id"], "perm-2");
  EXPECT_EQ(out[1]["params"]["toolCall"], (Json{{"toolCallId", "c2"},
                                                {"title", "run ls"},
                                                {"kind", "execute"},
                                                {"status", "pending"},
                                                {"rawInput", {{"command", "ls"}}}}));
}

TEST(AcpAdapterTest, PermissionAnswersBecomeDecisions) {
  struct Case {
    const char* answer;  // the members after "id"
    const char* decision;
    const char* reason;  // "" : no reason member
  };
  const Case cases[] = {
      {R"("result":{"outcome":{"outcome":"selected","optionId":"allow"}})", "allow", ""},
      {R"("result":{"outcome":{"outcome":"selected","optionId":"allow_always"}})", "allow", ""},
      {R"("result":{"outcome":{"outcome":"selected","optionId":"deny"}})", "deny", ""},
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
    h.Line(R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{}})");
    h.LastConn()->Push("permission_request", Json{{"call_id", "call-7"}, {"tool", "Read"}, {"description", "d"}}, 1);
    h.Line(std::string(R"({"jsonrpc":"2.0","id":"perm-1",)") + c.answer + "}");
    const auto sent = h.LastConn()->Sent();
    ASSERT_EQ(sent.size(), 1u) << c.answer;
    EXPECT_EQ(sent[0].type, "permission_response");
    Json want{{"call_id", "call-7"}, {"decision", c.decision}};
    if (*c.reason) want["reason"] = c.reason;
    EXPECT_EQ(PayloadOf(sent[0]), want) << c.answer;
    EXPECT_EQ(h.RawOutput().size(), 2u);  // the session/new answer and the request; nothing for the answer
  }
}

TEST(AcpAdapterTest, PermissionAnswersAreMatchedByStringId) {
  Harness h(BaseOptions());
  h.Line(R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{}})");
  FakeConn& c = *h.LastConn();
  c.Push("permission_request", Json{{"call_id", "c1"}, {"tool", "Read"}, {"description", "d"}}, 1);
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

TEST(AcpAdapterTest, PermissionResolvedUpdatesTheToolCallAndDropsPendingRequests) {
  struct Case {
    const char* decision;
    const char* status;
  };
  const Case cases[] = {{"allow", "in_progress"}, {"deny", "failed"}, {"", "failed"}};
  for (const Case& c : cases) {
    Harness h(BaseOptions());
    h.Line(R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{}})");
    FakeConn& conn = *h.LastConn();
    conn.Push("permission_request", Json{{"call_id", "c1"}, {"tool", "Bash"}, {"description", "d"}}, 1);
    conn.Push("permission_request", Json{{"call_id", "c1"}, {"tool", "Bash"}, {"description", "again"}}, 2);
    conn.Push("permission_request", Json{{"call_id", "c2"}, {"tool", "Bash"}, {"description", "other"}}, 3);
    conn.Push("permission_resolved", Json{{"call_id", "c1"}, {"decision", c.decision}}, 4);
    const auto out = h.OutputSince(4);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(
        out[0],
        (Json{{"jsonrpc", "2.0"},
              {"method", "session/update"},
              {"params",
               {{"sessionId", "sess-1"},
                {"update", {{"sessionUpdate", "tool_call_update"}, {"toolCallId", "c1"}, {"status", c.status}}}}}}));
    const char* allow = R"("result":{"outcome":{"outcome":"selected","optionId":"allow"}}})";
    h.Line(std::string(R"({"jsonrpc":"2.0","id":"perm-1",)") + allow);
    h.Line(std::string(R"({"jsonrpc":"2.0","id":"perm-2",)") + allow);
    h.Line(std::string(R"({"jsonrpc":"2.0","id":"perm-3",)") + allow);
    const auto sent = conn.Sent();
    ASSERT_EQ(sent.size(), 1u);  // only c2's request was still pending
    EXPECT_EQ(PayloadOf(sent[0])["call_id"], "c2");
  }
}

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
    h.Line(Prompt(1));
    int64_t seq = 0;
    for (const char* s : c.statuses) h.LastConn()->Push("session_status", Status(s), ++seq);
    const auto out = h.Output();
    if (!c.stopReason) {
      EXPECT_TRUE(out.empty()) << c.statuses.size();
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

TEST(AcpAdapterTest, StatusWithoutATurnWritesNothing) {
  Harness h(BaseOptions());
  h.Line(R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{}})");
  for (const char* s : {"running", "idle", "error", "closed"}) h.LastConn()->Push("session_status", Status(s), 1);
  EXPECT_EQ(h.RawOutput().size(), 1u);
}

TEST(AcpAdapterTest, DeltasBecomeChunksAndAFinalDeltaEndsTheTurn) {
  Harness h(BaseOptions());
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
  EXPECT_NE(h.RawOutput()[0].find(R"(hmm \u0026 \u003cso\u003e)"), std::string::npos);
}

TEST(AcpAdapterTest, UndecodableEnvelopesAreIgnored) {
  Harness h(BaseOptions());
  h.Line(Prompt(1));
  FakeConn& c = *h.LastConn();
  c.Deliver("not an envelope");
  c.Deliver(R"({"session_id":"s","seq":1,"timestamp":"t","type":"session_status"})");  // no payload
  c.Push("session_status", Json{{"status", 5}}, 2);
  c.Push("assistant_delta", Json{{"delta", 1}, {"done", true}}, 3);
  c.Push("permission_request", Json{{"call_id", Json::array()}}, 4);
  c.Push("pty_output", Json{{"data", "x"}}, 5);
  EXPECT_TRUE(h.RawOutput().empty());
}

TEST(AcpAdapterTest, ConnectionLossFailsTheTurnAndTheNextPromptReplays) {
  AcpOptions o = BaseOptions();
  o.enableRunner = true;
  Harness h(o);
  h.Line(Prompt(1));
  FakeConn& first = *h.LastConn();
  first.Push("session_status", Status("running"), 5);
  first.Push("assistant_delta", Json{{"delta", "x"}}, 3);  // older: must not lower the mark
  first.Push("session_status", Json{{"status", 5}}, 7);    // undecodable payload, but its seq counts
  first.Push("thinking_delta", Json{{"delta", ""}}, 6);
  first.Drop();
  auto out = h.Output();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1],
            (Json{{"jsonrpc", "2.0"}, {"id", 1}, {"error", {{"code", -32000}, {"message", "connection closed"}}}}));

  h.Line(Prompt(2, "next"));
  ASSERT_EQ(h.Dials(), 2u);
  EXPECT_EQ(h.Runner(0)->stops.load(), 1);
  ASSERT_TRUE(h.Runner(1));
  const auto sent = h.LastConn()->Sent();
  ASSERT_EQ(sent.size(), 2u);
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

TEST(AcpAdapterTest, LateCloseOfAReplacedConnectionLeavesTheNewTurnAlone) {
  Harness h(BaseOptions());
  h.Line(R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{}})");
  FakeConn& first = *h.LastConn();
  first.MarkClosed();  // closed, but its close handlers have not run yet
  h.Line(Prompt(2));
  ASSERT_EQ(h.Dials(), 2u);
  first.RunCloseHandlers();
  EXPECT_EQ(h.RawOutput().size(), 1u);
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
  h.dialClosed = true;
  h.Line(Prompt(2));
  h.LastConn()->RunCloseHandlers();
  h.Line(R"({"jsonrpc":"2.0","id":3,"method":"session/cancel","params":{}})");
  const auto out = h.Output();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0],
            (Json{{"jsonrpc", "2.0"}, {"id", 2}, {"error", {{"code", -32000}, {"message", "connection closed"}}}}));
  EXPECT_EQ(out[1], (Json{{"jsonrpc", "2.0"}, {"id", 3}, {"result", Json::object()}}));
}

TEST(AcpAdapterTest, StopFailsTheTurnClosesAndStopsOnce) {
  AcpOptions o = BaseOptions();
  o.enableRunner = true;
  Harness h(o);
  h.Line(Prompt(1));
  h.Adapter().Stop();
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
