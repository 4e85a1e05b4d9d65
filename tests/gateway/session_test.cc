#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "../e2e/fakes/fake_peer.h"
#include "../e2e/fakes/peer_test.h"
#include "gateway/client.h"

namespace zu::gateway {
namespace {

using nlohmann::json;
using zu::testing::ScriptedHttp;

constexpr const char* kToken = "tok-7f3a-secret";

const std::string kFullTokens =
    R"({"session_id":"s1","ws_url":"ws://127.0.0.1:9/ws","client_jwt":"cj","runner_jwt":"rj",)"
    R"("expires_at":"2025-03-01T08:00:00.5Z","warnings":[{"code":"QUOTA_LOW","message":"quota low"},)"
    R"({"code":"NOTE","params":{"n":1}}]})";

class SessionTest : public zu::testing::PeerTest {
 protected:
  SessionTest() : PeerTest(kToken) {}
};

std::string ErrText(const base::Result<Client>& r) { return r ? "<no error>" : r.error().Text(); }

// The URL rules themselves are tested with base::ParseServiceUrl; here only this layer's words.
TEST(NewTest, BaseUrlWording) {
  EXPECT_EQ(New("https://host/").value().BaseUrl(), "https://host");
  EXPECT_EQ(New("  http://127.0.0.1:8080//  ").value().BaseUrl(), "http://127.0.0.1:8080");
  EXPECT_EQ(ErrText(New("ws://host/ws")), "vostapi: base URL must be http(s), got \"ws\"");
  EXPECT_EQ(ErrText(New("https:///x")), "vostapi: base URL missing host");
  EXPECT_EQ(ErrText(New("http://[::1")), "vostapi: invalid base URL: parse \"http://[::1\": missing ']' in host");
}

TEST(NewTest, OptionsRunInOrder) {
  auto client = New("http://h", {[](Client& c) { c.http = base::HttpClient(std::chrono::seconds(1)); },
                                 [](Client& c) { c.http = base::HttpClient(std::chrono::seconds(2)); }});
  ASSERT_TRUE(client);
  EXPECT_EQ(client->http.Timeout(), std::chrono::seconds(2));
  EXPECT_EQ(New("http://h")->http.Timeout(), std::chrono::seconds(15));
}

TEST_F(SessionTest, Answers) {
  struct Case {
    const char* name;
    json answer;
    // Either the tokens' session id, or the error's text with its typed part (status 0: untyped).
    const char* sessionId;
    std::string err;
    int status;
    std::string code;
    std::string message;
  };
  const std::string noRunner = R"({"session_id":"s1","ws_url":"ws://h/ws","client_jwt":"cj"})";
  const Case cases[] = {
      {"200 with all fields", {{"status", 200}, {"body", kFullTokens}}, "s1", "", 0, "", ""},
      {"201 with all fields", {{"status", 201}, {"reason", "Created"}, {"body", kFullTokens}}, "s1", "", 0, "", ""},
      {"200 without runner_jwt",
       {{"status", 200}, {"body", noRunner}},
       nullptr,
       "vostapi: incomplete session response",
       0,
       "",
       ""},
      {"200 with a bad expires_at",
       {{"status", 200},
        {"body", R"({"session_id":"s","ws_url":"w","client_jwt":"c","runner_jwt":"r","expires_at":"tomorrow"})"}},
       nullptr,
       "vostapi: decode response: parsing time \"tomorrow\": not RFC 3339",
       0,
       "",
       ""},
      {"200 with a number for session_id",
       {{"status", 200}, {"body", R"({"session_id":5})"}},
       nullptr,
       "vostapi: decode response: field \"session_id\" is not a JSON string",
       0,
       "",
       ""},
      {"200 that is not JSON",
       {{"status", 200}, {"body", "<html>"}},
       nullptr,
       "vostapi: decode response: invalid JSON",
       0,
       "",
       ""},
      {"403 suspended",
       {{"status", 403},
        {"reason", "Forbidden"},
        {"body", R"({"code":"ACCOUNT_SUSPENDED","message":"suspended by admin","params":{"by":"ops"}})"}},
       nullptr,
       "ACCOUNT_SUSPENDED: suspended by admin",
       403,
       "ACCOUNT_SUSPENDED",
       "suspended by admin"},
      {"429 quota without message",
       {{"status", 429},
        {"reason", "Too Many Requests"},
        {"body", R"({"code":"ACCOUNT_QUOTA_LIMITED","params":{"resets_at":"2025-01-01 08:00"}})"}},
       nullptr,
       "ACCOUNT_QUOTA_LIMITED",
       429,
       "ACCOUNT_QUOTA_LIMITED",
       ""},
      {"502 with html",
       {{"status", 502}, {"reason", "Bad Gateway"}, {"body", "<html><h1>502</h1></html>"}},
       nullptr,
       "Bad Gateway",
       502,
       "Bad Gateway",
       ""},
      {"401 without body",
       {{"status", 401}, {"reason", "Unauthorized"}},
       nullptr,
       "Unauthorized",
       401,
       "Unauthorized",
       ""},
      {"503 with a message but no code",
       {{"status", 503}, {"reason", "Service Unavailable"}, {"body", R"({"message":"down"})"}},
       nullptr,
       "Service Unavailable: down",
       503,
       "Service Unavailable",
       "down"},
      {"599 without a standard phrase", {{"status", 599}, {"reason", "Odd"}}, nullptr, "", 599, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttp server(json::array({c.answer}), Log(c.name));
    auto client = New(server.Url());
    ASSERT_TRUE(client);
    auto tokens = client->Session(base::Context::Background(), kToken);
    if (c.sessionId != nullptr) {
      ASSERT_TRUE(tokens) << tokens.error().Text();
      EXPECT_EQ(tokens->sessionId, c.sessionId);
      continue;
    }
    ASSERT_FALSE(tokens);
    EXPECT_EQ(tokens.error().Text(), c.err);
    EXPECT_EQ(tokens.error().Text().find(kToken), std::string::npos);
    const Error* typed = tokens.error().As<Error>();
    if (c.status == 0) {
      EXPECT_EQ(typed, nullptr);
      continue;
    }
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->status, c.status);
    EXPECT_EQ(typed->code, c.code);
    EXPECT_EQ(typed->message, c.message);
  }
}

TEST_F(SessionTest, DecodesEveryField) {
  ScriptedHttp server(json::array({{{"status", 200}, {"body", kFullTokens}}}), Log("full"));
  auto tokens = New(server.Url())->Session(base::Context::Background(), kToken);
  ASSERT_TRUE(tokens) << tokens.error().Text();
  EXPECT_EQ(tokens->wsUrl, "ws://127.0.0.1:9/ws");
  EXPECT_EQ(tokens->clientJwt, "cj");
  EXPECT_EQ(tokens->runnerJwt, "rj");
  EXPECT_EQ(base::FormatRfc3339Nano(tokens->expiresAt), "2025-03-01T08:00:00.5Z");
  ASSERT_EQ(tokens->warnings.size(), 2u);
  EXPECT_EQ(tokens->warnings[0].code, "QUOTA_LOW");
  EXPECT_EQ(tokens->warnings[0].message, "quota low");
  EXPECT_EQ(tokens->warnings[1].params, json({{"n", 1}}));
}

TEST_F(SessionTest, RefusalKeepsParams) {
  ScriptedHttp server(
      json::array(
          {{{"status", 402}, {"body", R"({"code":"ACCOUNT_QUOTA_LIMITED","params":{"resets_at":"soon","n":2}})"}}}),
      Log("params"));
  auto tokens = New(server.Url())->Session(base::Context::Background(), kToken);
  ASSERT_FALSE(tokens);
  const Error* typed = tokens.error().As<Error>();
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->params, json({{"resets_at", "soon"}, {"n", 2}}));
}

TEST_F(SessionTest, TokenTravelsOnlyInTheBody) {
  ScriptedHttp server(json::array({{{"status", 200}, {"body", kFullTokens}}}), Log("shape"));
  auto client = New(server.Url() + "/");
  ASSERT_TRUE(client->Session(base::Context::Background(), std::string("  ") + kToken + "\n"));
  const auto got = server.Requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0]["method"], "POST");
  EXPECT_EQ(got[0]["target"], "/auth/session");
  EXPECT_EQ(got[0]["body"], std::string(R"({"session_token":")") + kToken + R"("})");
  EXPECT_EQ(got[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(got[0]["headers"]["accept"], "application/json");
  EXPECT_FALSE(got[0]["headers"].contains("authorization"));
}

TEST_F(SessionTest, BlankTokenSendsNothing) {
  ScriptedHttp server(json::array({{{"status", 200}, {"body", kFullTokens}}}), Log("blank"));
  for (const char* token : {"", "   ", "\t\n"}) {
    auto tokens = New(server.Url())->Session(base::Context::Background(), token);
    ASSERT_FALSE(tokens);
    const Error* typed = tokens.error().As<Error>();
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->status, 401);
    EXPECT_EQ(typed->code, "AUTH_REQUIRED");
    EXPECT_EQ(tokens.error().Text(), "AUTH_REQUIRED: missing session token");
  }
  EXPECT_TRUE(server.Requests().empty());
}

TEST_F(SessionTest, RedirectIsRefusedAndItsTargetNeverContacted) {
  ScriptedHttp target(json::array({{{"status", 200}, {"body", kFullTokens}}}), Log("target"));
  for (int status : {301, 302, 307, 308}) {
    SCOPED_TRACE(status);
    ScriptedHttp server(
        json::array(
            {{{"status", status}, {"reason", "Moved"}, {"headers", {{"Location", target.Url() + "/auth/session"}}}}}),
        Log("redirect" + std::to_string(status)));
    auto tokens = New(server.Url())->Session(base::Context::Background(), kToken);
    ASSERT_FALSE(tokens);
    EXPECT_EQ(tokens.error().Text(), "vostapi: unexpected redirect HTTP " + std::to_string(status));
    ASSERT_NE(tokens.error().As<UnreadableAnswer>(), nullptr);
    EXPECT_EQ(tokens.error().As<UnreadableAnswer>()->detail, "unexpected redirect HTTP " + std::to_string(status));
  }
  EXPECT_TRUE(target.Requests().empty());
}

TEST_F(SessionTest, OversizedBodyIsCut) {
  // A valid answer padded beyond 1 MiB: only the first MiB is read, so it no longer decodes.
  ScriptedHttp server(json::array({{{"status", 200}, {"pad", 2 << 20}, {"body", kFullTokens}}}), Log("big"));
  auto tokens = New(server.Url())->Session(base::Context::Background(), kToken);
  ASSERT_FALSE(tokens);
  EXPECT_EQ(tokens.error().Text(), "vostapi: decode response: invalid JSON");
  ASSERT_NE(tokens.error().As<UnreadableAnswer>(), nullptr);
  EXPECT_EQ(tokens.error().As<UnreadableAnswer>()->detail, "decode response: invalid JSON");

  ScriptedHttp small(json::array({{{"status", 200}, {"pad", 1000}, {"body", kFullTokens}}}), Log("small"));
  EXPECT_TRUE(New(small.Url())->Session(base::Context::Background(), kToken));
}

TEST_F(SessionTest, SilentGatewayFailsWithinTheCallersDeadline) {
  ScriptedHttp server(json::array({{{"hang", true}}}), Log("hang"));
  const auto t0 = std::chrono::steady_clock::now();
  auto ctx = base::Context::Background().WithTimeout(std::chrono::milliseconds(400));
  auto tokens = New(server.Url())->Session(ctx, kToken);
  ASSERT_FALSE(tokens);
  EXPECT_TRUE(tokens.error().Is(base::kDeadlineExceeded));
  EXPECT_TRUE(tokens.error().Text().starts_with("vostapi: session request failed: POST ")) << tokens.error().Text();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
}

TEST_F(SessionTest, UnreachableGateway) {
  auto tokens = New("http://127.0.0.1:1")->Session(base::Context::Background(), kToken);
  ASSERT_FALSE(tokens);
  EXPECT_TRUE(
      tokens.error().Text().starts_with("vostapi: session request failed: POST \"http://127.0.0.1:1/auth/session\": "))
      << tokens.error().Text();
  EXPECT_EQ(tokens.error().As<Error>(), nullptr);
  ASSERT_NE(tokens.error().As<Unanswered>(), nullptr);
  EXPECT_TRUE(tokens.error().Unwrap()->Text().starts_with("POST \"http://127.0.0.1:1/auth/session\": "));
}

}  // namespace
}  // namespace zu::gateway
