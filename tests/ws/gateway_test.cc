// The client against the fake gateway: roles, bearer tokens, envelopes both ways, refusals.

#include <gtest/gtest.h>

#include "protocol/envelope.h"
#include "protocol/gateway_api.h"
#include "support/fake_gateway.h"
#include "ws/conn.h"
#include "ws_test_util.h"

namespace zu::ws {
namespace {

using testsupport::FakeGateway;

// One gateway serves the whole suite through the static pointer. Tests stay apart because SetUp
// resets it before each one and each test creates its own session.
class GatewayTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { gw = new FakeGateway(); }
  static void TearDownTestSuite() {
    delete gw;
    gw = nullptr;
  }
  void SetUp() override {
    // Checked here and not in SetUpTestSuite, so a gateway that failed to start is reported by
    // each test, and the fatal failure keeps the test body from running.
    ASSERT_TRUE(gw->Ok()) << "fake gateway did not start";
    gw->Request("POST", "/_control/reset");
  }
  static FakeGateway* gw;
};
FakeGateway* GatewayTest::gw = nullptr;

TEST_F(GatewayTest, RunnerRoleExchangesEnvelopes) {
  const auto tok = gw->CreateSession("tty");
  const std::string sid = tok["session_id"];
  auto conn = Conn::Dial(gw->RoleUrl(sid, "runner"),
                         {{"Authorization", "Bearer " + tok["runner_jwt"].get<std::string>()}}, 5000ms);
  ASSERT_TRUE(conn) << conn.error().Text();
  MessageLog log;
  (*conn)->OnMessage([&](const std::string& m) { log.Add(m); });
  (*conn)->StartReadLoop();

  // The read loop has to be running by now, since it is what hands the pushed text to the log that
  // the next line waits on.
  ASSERT_TRUE(gw->Push(sid, "runner", "tool_execute",
                       {{"call_id", "c1"}, {"tool", "Read"}, {"input", {{"path", "a.txt"}}}, {"idempotent", true}}));
  ASSERT_TRUE(log.WaitCount(1));
  auto env = protocol::ParseEnvelope(log.Messages()[0]);
  ASSERT_TRUE(env) << env.error().Text();
  EXPECT_EQ(env->type, "tool_execute");
  auto call = protocol::DecodePayload<protocol::ToolExecutePayload>(env->payload);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->input["path"], "a.txt");

  auto reply = protocol::NewEnvelope(sid, 1, "tool_result", protocol::ToolResultPayload{.callId = "c1", .ok = true});
  ASSERT_TRUE(reply);
  ASSERT_TRUE((*conn)->SendText(protocol::EncodeEnvelope(*reply)));
  auto got = gw->WaitFor("tool_result", 1, 5000ms, sid, "runner");
  ASSERT_TRUE(got) << got.error().Text();
  // Compares the whole payload object, so a result without output or error must leave such fields
  // out of the JSON and not send them as null or empty.
  EXPECT_EQ((*got)[0]["envelope"]["payload"], (base::Json{{"call_id", "c1"}, {"ok", true}}));
  EXPECT_EQ((*got)[0]["envelope"]["seq"], 1);

  // Close's own result is not checked: when the gateway's answering close frame beats the
  // transport shutdown, the read task has already closed the transport and Close says so.
  (void)(*conn)->Close(1000, "runner shutting down");
  // The final false turns the wait round: it succeeds once the gateway no longer counts the runner
  // as connected, which shows the close took effect on the far side.
  EXPECT_TRUE(gw->WaitConnected(sid, "runner", 5000ms, false));
}

TEST_F(GatewayTest, TerminalModeRefusal) {
  ASSERT_TRUE(gw->Configure({{"tty_disabled", true}}));
  const auto tok = gw->CreateSession("tty");
  const std::string sid = tok["session_id"];
  const std::vector<std::pair<std::string, std::string>> auth = {
      {"Authorization", "Bearer " + tok["client_jwt"].get<std::string>()}};
  // The token is a valid client token for this session, as the chat dial below proves with the
  // same header, so the refusal can only come from the terminal mode.
  auto conn = Conn::Dial(gw->RoleUrl(sid, "client", "tty"), auth, 5000ms);
  ASSERT_FALSE(conn);
  // As gives a null pointer when the error is of another kind, for example a timeout, so it is
  // checked before the status and body are read.
  const auto* he = conn.error().As<HandshakeError>();
  ASSERT_NE(he, nullptr) << conn.error().Text();
  EXPECT_EQ(he->statusCode, 403);
  EXPECT_TRUE(protocol::gateway::IsTtyDisabledRefusal(he->statusCode, he->body)) << he->body;
  // Chat mode on the same session is let in.
  auto chat = Conn::Dial(gw->RoleUrl(sid, "client", "chat"), auth, 5000ms);
  ASSERT_TRUE(chat) << chat.error().Text();
  (void)(*chat)->Close(1000, "chat exit");
}

TEST_F(GatewayTest, WrongTokenRefused) {
  const auto tok = gw->CreateSession("tty");
  const std::string sid = tok["session_id"];
  // The client's token is genuine but is offered for the runner role. A 401 therefore shows that
  // the gateway ties a token to its role.
  auto conn = Conn::Dial(gw->RoleUrl(sid, "runner"),
                         {{"Authorization", "Bearer " + tok["client_jwt"].get<std::string>()}}, 5000ms);
  ASSERT_FALSE(conn);
  const auto* he = conn.error().As<HandshakeError>();
  ASSERT_NE(he, nullptr);
  EXPECT_EQ(he->statusCode, 401);
}

TEST_F(GatewayTest, DropWithoutCloseFrameEndsConnection) {
  const auto tok = gw->CreateSession("chat");
  const std::string sid = tok["session_id"];
  auto conn = Conn::Dial(gw->RoleUrl(sid, "client", "chat"),
                         {{"Authorization", "Bearer " + tok["client_jwt"].get<std::string>()}}, 5000ms);
  ASSERT_TRUE(conn);
  (*conn)->StartReadLoop();
  // Waits until the gateway has registered the client, so that Drop has a connection to cut.
  ASSERT_TRUE(gw->WaitConnected(sid, "client", 5000ms));
  ASSERT_TRUE(gw->Drop(sid, "client", false));
  // No close frame arrives, so the read loop has to notice the bare end of the stream and signal
  // Done by itself.
  EXPECT_TRUE((*conn)->Done().WaitFor(5s));
}

}  // namespace
}  // namespace zu::ws
