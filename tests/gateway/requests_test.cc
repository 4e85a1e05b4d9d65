// The management requests: health, the session list and stopping sessions, and the HTTP
// base they are sent to.
#include <gtest/gtest.h>

#include <string>

#include "../e2e/fakes/fake_peer.h"
#include "../e2e/fakes/peer_test.h"
#include "gateway/client.h"

namespace zu::gateway {
namespace {

using nlohmann::json;
using zu::testing::ScriptedHttp;

// Serves both as the token passed to the calls and as the secret the fixture searches the output
// for. Using a different token in a test would leave that check looking for a string that was
// never handed out.
constexpr const char* kToken = "sign-in-7c1e";

class RequestsTest : public zu::testing::PeerTest {
 protected:
  // Hands the token to PeerTest, whose TearDown fails the test if it turns up on standard output
  // or error.
  RequestsTest() : PeerTest(kToken) {}
};

TEST(DeriveHttpBaseUrl, Table) {
  // Only scheme, host and port survive; path, query, fragment and user:pw are dropped. The port
  // stays as written: none is added to host, and :80 is kept although it is the default for http.
  const std::pair<const char*, const char*> cases[] = {
      {"wss://host:8080/ws?x=1", "https://host:8080"},
      {"ws://host/ws", "http://host"},
      {"HTTPS://h", "https://h"},
      {"http://[::1]:80/p#f", "http://[::1]:80"},
      {"ws://user:pw@h:1/ws", "http://h:1"},
  };
  for (auto [in, want] : cases) {
    auto got = DeriveHttpBaseUrl(in);
    ASSERT_TRUE(got.has_value()) << in;
    EXPECT_EQ(*got, want);
  }
  EXPECT_FALSE(DeriveHttpBaseUrl("http://[bad").has_value());
  EXPECT_EQ(NewForWsUrl("wss://gw.example:9443/ws?session_id=s")->BaseUrl(), "https://gw.example:9443");
  EXPECT_EQ(NewForWsUrl("ws://[bad").error().Text(), "parse \"ws://[bad\": missing ']' in host");
}

TEST(SessionPath, EscapesIdentifier) {
  // The identifier must stay one path segment, so /, ? and # are escaped. Two dots are escaped as
  // well, since a plain ".." segment means the parent path. Other text is escaped byte by byte:
  // the three UTF-8 bytes e4 bd a0 become %E4%BD%A0.
  struct Case {
    const char* id;
    const char* want;
  } cases[] = {
      {"abc-123_x~", "/sessions/abc-123_x~"},
      {"..", "/sessions/%2E%2E"},
      {"a/b?c#d", "/sessions/a%2Fb%3Fc%23d"},
      {"\xe4\xbd\xa0", "/sessions/%E4%BD%A0"},
  };
  for (const auto& c : cases) EXPECT_EQ(SessionPath(c.id), c.want);
}

TEST_F(RequestsTest, Health) {
  // A 503 is still an answer: the call succeeds and Online() is false. Only a failure to get an
  // answer, as with port 1 below, makes the call itself fail.
  for (int status : {200, 503}) {
    // The status goes into the log name so that each pass reads back only its own request.
    ScriptedHttp server(json::array({{{"status", status}, {"body", "ok"}}}), Log("health" + std::to_string(status)));
    auto health = New(server.Url())->CheckHealth(base::Context::Background());
    ASSERT_TRUE(health) << health.error().Text();
    EXPECT_EQ(health->status, status);
    EXPECT_EQ(health->Online(), status == 200);
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["method"], "GET");
    EXPECT_EQ(seen[0]["target"], "/healthz");
    // CheckHealth is given no token, and none may be sent.
    EXPECT_FALSE(seen[0]["headers"].contains("authorization"));
  }
  EXPECT_FALSE(New("http://127.0.0.1:1")->CheckHealth(base::Context::Background()));
}

TEST_F(RequestsTest, ListDecodesTheSessions) {
  // The second session has nothing but its identifier and the object has an unknown member, so
  // neither missing fields nor extra ones may fail the decoding.
  const std::string body =
      R"({"sessions":[{"session_id":"s1","account_id":"a","mode":"tty","clients":2,"runner_connected":true},)"
      R"({"session_id":"s2"}],"extra":1})";
  // One answer for each of the two ListSessions calls below; a null list in the second must read
  // as empty and not as an error.
  ScriptedHttp server(json::array({{{"body", body}}, {{"body", R"({"sessions":null})"}}}), Log("list"));
  auto client = New(server.Url());
  auto sessions = client->ListSessions(base::Context::Background(), kToken);
  ASSERT_TRUE(sessions) << sessions.error().Text();
  ASSERT_EQ(sessions->size(), 2u);
  EXPECT_EQ((*sessions)[0].sessionId, "s1");
  EXPECT_EQ((*sessions)[0].clients, 2);
  EXPECT_TRUE((*sessions)[0].runnerConnected);
  EXPECT_EQ((*sessions)[1].sessionId, "s2");
  auto none = client->ListSessions(base::Context::Background(), kToken);
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_TRUE(none->empty());

  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["method"], "GET");
  EXPECT_EQ(seen[0]["target"], "/sessions");
  EXPECT_EQ(seen[0]["headers"]["authorization"], std::string("Bearer ") + kToken);
}

TEST_F(RequestsTest, ListFailures) {
  struct Case {
    const char* name;
    json answer;
    int status;  // of the Refusal; 0: an UnreadableAnswer
    std::string text;
  };
  // The status text comes from the code and not from the peer: "Oops" is reported as Internal
  // Server Error. The long body has 2 + 510 + 2 + 4 = 518 characters. A cut before "tail", at 512
  // for instance, leaves blanks around the x run, and trimming then gives exactly 510. Trimming
  // first and cutting afterwards could leave blanks at the end.
  const Case cases[] = {
      {"401", {{"status", 401}, {"reason", "Unauthorized"}, {"body", "gone"}}, 401, "HTTP 401 Unauthorized: gone"},
      {"500 without body", {{"status", 500}, {"reason", "Oops"}}, 500, "HTTP 500 Internal Server Error"},
      {"long body cut, then trimmed",
       {{"status", 502}, {"body", "  " + std::string(510, 'x') + "  tail"}},
       502,
       "HTTP 502 Bad Gateway: " + std::string(510, 'x')},
      {"not JSON", {{"body", "<html>"}}, 0, "invalid JSON"},
      {"not an object", {{"body", "[]"}}, 0, "not a JSON object"},
      {"sessions not a list", {{"body", R"({"sessions":{}})"}}, 0, "\"sessions\" is not a list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttp server(json::array({c.answer}), Log(c.name));
    auto sessions = New(server.Url())->ListSessions(base::Context::Background(), kToken);
    ASSERT_FALSE(sessions);
    EXPECT_EQ(sessions.error().Text(), c.text);
    // As gives null when the error is of another kind, which is how a refused request is told
    // apart from an answer that could not be understood.
    const Refusal* refusal = sessions.error().As<Refusal>();
    if (c.status == 0) {
      EXPECT_EQ(refusal, nullptr);
      EXPECT_NE(sessions.error().As<UnreadableAnswer>(), nullptr);
      // There is no refusal to look into for these rows, and the checks below would stop the test
      // on the null pointer.
      continue;
    }
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->status, c.status);
    EXPECT_EQ(sessions.error().As<UnreadableAnswer>(), nullptr);
  }
  // Without any answer the error is neither kind, so callers can tell an unreachable gateway from
  // one that refused.
  auto down = New("http://127.0.0.1:1")->ListSessions(base::Context::Background(), kToken);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error().As<Refusal>(), nullptr);
  EXPECT_EQ(down.error().As<UnreadableAnswer>(), nullptr);
}

TEST_F(RequestsTest, StopOneAndAll) {
  // Only one answer is scripted for two requests, so the test relies on the peer giving it again
  // for the second.
  ScriptedHttp server(json::array({{{"status", 204}, {"reason", "No Content"}}}), Log("stop"));
  auto client = New(server.Url());
  ASSERT_TRUE(client->StopSession(base::Context::Background(), "a%b", kToken));
  ASSERT_TRUE(client->StopAllSessions(base::Context::Background(), kToken));
  const auto seen = server.Requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0]["method"], "DELETE");
  // The percent sign is itself escaped, so the gateway decodes the identifier back to a%b and does
  // not take %b for the start of an escape.
  EXPECT_EQ(seen[0]["target"], "/sessions/a%25b");
  EXPECT_EQ(seen[1]["method"], "DELETE");
  // Stopping all sessions differs from stopping one only in the missing identifier.
  EXPECT_EQ(seen[1]["target"], "/sessions");
  for (const auto& r : seen) EXPECT_EQ(r["headers"]["authorization"], std::string("Bearer ") + kToken);
}

TEST_F(RequestsTest, StopRefusedUnlessNoContent) {
  // Even 200 is a refusal here: a stop counts as done on 204, as in the test above.
  for (int status : {200, 401, 404}) {
    SCOPED_TRACE(status);
    ScriptedHttp server(json::array({{{"status", status}, {"body", " not yours \n"}}}),
                        Log("refused" + std::to_string(status)));
    auto st = New(server.Url())->StopSession(base::Context::Background(), "s1", kToken);
    ASSERT_FALSE(st);
    const Refusal* refusal = st.error().As<Refusal>();
    ASSERT_NE(refusal, nullptr);
    EXPECT_EQ(refusal->status, status);
    // The body is kept without its outer blanks and newline.
    EXPECT_EQ(refusal->body, "not yours");
  }
}

}  // namespace
}  // namespace zu::gateway
