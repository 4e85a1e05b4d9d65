#include "login/client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "../e2e/fakes/fake_peer.h"
#include "../e2e/fakes/peer_test.h"

namespace zu::login {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;
using zu::testing::FakePeer;
using zu::testing::ScriptedHttp;

constexpr const char* kToken = "biz-key-5e1f-secret";
const base::SysTime kT0 = *base::ParseRfc3339("2025-03-01T08:00:00Z");

std::string Approved(const std::string& extra = "") {
  return std::string(R"({"tokenType":"Bearer","businessApiKey":")") + kToken + R"(","userId":"u-9")" + extra + "}";
}

// A clock that only moves when the client waits; every wait is recorded.
struct FakeTime {
  std::mutex mu;
  base::SysTime now = kT0;
  std::vector<nanoseconds> waits;

  Option Install() {
    return [this](Client& c) {
      c.now = [this] {
        std::lock_guard lock(mu);
        return now;
      };
      c.sleep = [this](const base::Context&, nanoseconds d) -> base::Status {
        std::lock_guard lock(mu);
        waits.push_back(d);
        now += d;
        return {};
      };
    };
  }
};

class LoginClientTest : public zu::testing::PeerTest {
 protected:
  LoginClientTest() : PeerTest(kToken) {}
};

std::string ErrText(const base::Result<Client>& r) { return r ? "<no error>" : r.error().Text(); }

// The URL rules themselves are tested with base::ParseServiceUrl; here only this layer's words.
TEST(NewTest, AuthUrlWording) {
  EXPECT_EQ(New("https://host/auth///").value().BaseUrl(), "https://host/auth");
  EXPECT_EQ(New(" HTTPS://host ").value().BaseUrl(), "https://host");
  EXPECT_EQ(ErrText(New("ftp://host")), "login: auth URL must be http(s), got \"ftp\"");
  EXPECT_EQ(ErrText(New("https:///x")), "login: auth URL missing host");
  EXPECT_EQ(ErrText(New("http://h:x/")),
            "login: invalid auth URL: parse \"http://h:x/\": invalid port \":x\" after host");
}

TEST(NewTest, DefaultsAndAdjustmentsInOrder) {
  auto plain = New("http://h");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->http.Timeout(), seconds(15));
  EXPECT_EQ(plain->jitter(seconds(3)), seconds(3));
  std::vector<int> order;
  auto adjusted = New("http://h", {[&](Client& c) {
                                     order.push_back(1);
                                     c.jitter = [](nanoseconds d) { return d * 2; };
                                   },
                                   [&](Client&) { order.push_back(2); }});
  ASSERT_TRUE(adjusted);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  EXPECT_EQ(adjusted->jitter(seconds(3)), seconds(6));
}

TEST(DeviceCodeTest, DerivedValues) {
  struct Case {
    int64_t expiresIn, interval;
    seconds expiry, poll;
  };
  const Case cases[] = {
      {0, 0, seconds(600), seconds(2)},
      {-5, -1, seconds(600), seconds(2)},
      {900, 1, seconds(900), seconds(1)},
      {1, 5, seconds(1), seconds(5)},
  };
  for (const Case& c : cases) {
    DeviceCode dc;
    dc.expiresIn = c.expiresIn;
    dc.interval = c.interval;
    EXPECT_EQ(dc.Expiry(), c.expiry) << c.expiresIn;
    EXPECT_EQ(dc.PollInterval(), c.poll) << c.interval;
  }
}

TEST(ErrorTest, Text) {
  EXPECT_EQ((Error{400, "access_denied", "denied"}.Text()), "auth: access_denied (HTTP 400): denied");
  EXPECT_EQ((Error{500, "Internal Server Error", ""}.Text()), "auth: Internal Server Error (HTTP 500)");
  EXPECT_EQ(base::Error::From(kErrAuthorizationPending).Text(), "authorization pending");
}

TEST_F(LoginClientTest, StartAgainstTheFakeService) {
  FakePeer auth("fake_auth.py", {"--log", Log("auth"), "--expires-in", "300", "--interval", "3"});
  auto client = New(auth.Url() + "/");
  ASSERT_TRUE(client);
  auto dc = client->Start(base::Context::Background(), "devbox", "abc123");
  ASSERT_TRUE(dc) << dc.error().Text();
  EXPECT_EQ(dc->deviceCode, "dev-code-1");
  EXPECT_EQ(dc->userCode, "ABCD-EFGH");
  EXPECT_EQ(dc->verificationUri, "https://auth.example/activate");
  EXPECT_EQ(dc->verificationUriComplete, "https://auth.example/activate?user_code=ABCD-EFGH");
  EXPECT_EQ(dc->Expiry(), seconds(300));
  EXPECT_EQ(dc->PollInterval(), seconds(3));

  std::ifstream in(Log("auth"));
  std::string line;
  ASSERT_TRUE(std::getline(in, line));
  const json req = json::parse(line);
  EXPECT_EQ(req["path"], "/vantor/device/start");
  EXPECT_EQ(
      req["body"],
      R"({"deviceName":"devbox","device_fingerprint":"abc123","device_name":"devbox","scopes":["business-api"]})");
}

TEST_F(LoginClientTest, StartAnswers) {
  struct Case {
    const char* name;
    json answer;
    std::string err;  // "" for success
    bool pending;
    const char* complete;
  };
  const Case cases[] = {
      {"only verificationUri",
       {{"body", R"({"deviceCode":"d","userCode":"U","verificationUri":"https://a/v"})"}},
       "",
       false,
       "https://a/v"},
      {"201 accepted",
       {{"status", 201}, {"body", R"({"deviceCode":"d","userCode":"U","verificationUriComplete":"https://a/c"})"}},
       "",
       false,
       "https://a/c"},
      {"no userCode",
       {{"body", R"({"deviceCode":"d","verificationUri":"https://a/v"})"}},
       "login: auth service returned an incomplete device code",
       false,
       nullptr},
      {"no deviceCode",
       {{"body", R"({"userCode":"U"})"}},
       "login: auth service returned an incomplete device code",
       false,
       nullptr},
      {"interval as text",
       {{"body", R"({"deviceCode":"d","userCode":"U","interval":"5"})"}},
       "login: decode response: field \"interval\" is not an integer",
       false,
       nullptr},
      {"not JSON", {{"body", "<html>"}}, "login: decode response: invalid JSON", false, nullptr},
      {"302",
       {{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:1/"}}}},
       "login: unexpected redirect HTTP 302",
       false,
       nullptr},
      {"428 is pending", {{"status", 428}, {"body", "whatever"}}, "authorization pending", true, nullptr},
      {"429 is pending", {{"status", 429}}, "authorization pending", true, nullptr},
      {"400 authorization_pending",
       {{"status", 400}, {"body", R"({"error":"authorization_pending"})"}},
       "authorization pending",
       true,
       nullptr},
      {"400 with message only",
       {{"status", 400}, {"body", R"({"error":"invalid_request","message":"bad device"})"}},
       "auth: invalid_request (HTTP 400): bad device",
       false,
       nullptr},
      {"500 html",
       {{"status", 500}, {"reason", "Internal Server Error"}, {"body", "<html>boom</html>"}},
       "auth: Internal Server Error (HTTP 500)",
       false,
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttp server(json::array({c.answer}), Log(c.name));
    auto dc = New(server.Url())->Start(base::Context::Background(), "devbox", "fp");
    if (c.err.empty()) {
      ASSERT_TRUE(dc) << dc.error().Text();
      EXPECT_EQ(dc->verificationUriComplete, c.complete);
      continue;
    }
    ASSERT_FALSE(dc);
    EXPECT_EQ(dc.error().Text(), c.err);
    EXPECT_EQ(dc.error().Is(kErrAuthorizationPending), c.pending);
    EXPECT_EQ(server.Requests().size(), 1u);  // no retry
  }
}

TEST_F(LoginClientTest, ExchangeBuildsTheGrant) {
  struct Case {
    const char* name;
    std::string body;
    std::string id, nickname, expires, apiBase;
    std::string written = "";  // the expiry as the credential keeps it; "" when it is `expires`
  };
  const Case cases[] = {
      {"no expiry: a week by the client's clock", Approved(), "u-9", "", "2025-03-08T08:00:00Z", ""},
      {"expiry with offset and fraction",
       Approved(R"(,"sessionExpiresAt":"2025-03-02T16:00:00.25+08:00","apiBase":"https://api.x")"), "u-9", "",
       "2025-03-02T08:00:00.25Z", "https://api.x", "2025-03-02T16:00:00.25+08:00"},
      {"expiry with a negative offset", Approved(R"(,"sessionExpiresAt":"2099-01-02T11:04:05.5-03:30")"), "u-9", "",
       "2099-01-02T14:34:05.5Z", "", "2099-01-02T11:04:05.5-03:30"},
      {"unparsable expiry: a week", Approved(R"(,"sessionExpiresAt":"next week")"), "u-9", "", "2025-03-08T08:00:00Z",
       ""},
      {"user with id", Approved(R"(,"user":{"id":"u-1","nickname":"阿明"})"), "u-1", "阿明", "2025-03-08T08:00:00Z",
       ""},
      {"user with empty id", Approved(R"(,"user":{"id":"","nickname":"阿明"})"), "u-9", "阿明", "2025-03-08T08:00:00Z",
       ""},
      {"null user", Approved(R"(,"user":null)"), "u-9", "", "2025-03-08T08:00:00Z", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttp server(json::array({{{"body", c.body}}}), Log(c.name));
    FakeTime clock;
    auto client = New(server.Url(), {clock.Install()});
    auto grant = client->TryExchange(base::Context::Background(), "dc-1");
    ASSERT_TRUE(grant) << grant.error().Text();
    EXPECT_EQ(grant->sessionToken, kToken);
    EXPECT_EQ(grant->user.id, c.id);
    EXPECT_EQ(grant->user.nickname, c.nickname);
    EXPECT_EQ(base::FormatRfc3339Nano(grant->expiresAt), c.expires);
    EXPECT_EQ(FormatTimeInOffset(grant->expiresAt, grant->expiresOffset), c.written.empty() ? c.expires : c.written);
    EXPECT_EQ(grant->apiBase, c.apiBase);
    const auto seen = server.Requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0]["target"], "/vantor/device/token");
    EXPECT_EQ(seen[0]["body"], R"({"deviceCode":"dc-1"})");
    EXPECT_EQ(seen[0]["headers"]["content-type"], "application/json");
    EXPECT_EQ(seen[0]["headers"]["accept"], "application/json");
  }
}

TEST_F(LoginClientTest, ExchangeWithoutTokenFails) {
  ScriptedHttp server(json::array({{{"body", R"({"tokenType":"Bearer","userId":"u"})"}}}), Log("notoken"));
  auto grant = New(server.Url())->TryExchange(base::Context::Background(), "dc");
  ASSERT_FALSE(grant);
  EXPECT_EQ(grant.error().Text(), "login: auth service returned no session token");
}

DeviceCode Code(int64_t expiresIn, int64_t interval) {
  DeviceCode dc;
  dc.deviceCode = "dc-1";
  dc.userCode = "ABCD-EFGH";
  dc.expiresIn = expiresIn;
  dc.interval = interval;
  return dc;
}

TEST_F(LoginClientTest, PollingKeepsTheSameInterval) {
  const json pending428 = {{"status", 428}, {"body", R"({"error":"slow_down"})"}};
  const json pending429 = {{"status", 429}, {"reason", "Too Many Requests"}};
  const json pendingErr = {{"status", 400}, {"body", R"({"error":"authorization_pending"})"}};
  const json approve = {{"body", Approved()}};
  struct Case {
    const char* name;
    json answers;
    int64_t interval;
    nanoseconds wait;
  };
  const Case cases[] = {
      {"428 twice", json::array({pending428, pending428, approve}), 1, seconds(1)},
      {"429 and pending error", json::array({pending429, pendingErr, pending429, approve}), 0, seconds(2)},
      {"service interval", json::array({pendingErr, approve}), 7, seconds(7)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttp server(c.answers, Log(c.name));
    FakeTime clock;
    auto client = New(server.Url(), {clock.Install()});
    std::vector<nanoseconds> progress;
    auto grant = client->Poll(
        base::Context::Background(), [&](nanoseconds e) { progress.push_back(e); }, Code(600, c.interval));
    ASSERT_TRUE(grant) << grant.error().Text();
    EXPECT_EQ(grant->sessionToken, kToken);
    const size_t pendings = c.answers.size() - 1;
    EXPECT_EQ(server.Requests().size(), c.answers.size());
    EXPECT_EQ(clock.waits, std::vector<nanoseconds>(pendings, c.wait));
    ASSERT_EQ(progress.size(), pendings);
    for (size_t i = 0; i < pendings; ++i) EXPECT_EQ(progress[i], c.wait * i) << i;
  }
}

TEST_F(LoginClientTest, JitterShapesEveryWait) {
  ScriptedHttp server(json::array({{{"status", 428}}, {{"status", 428}}, {{"body", Approved()}}}), Log("jitter"));
  FakeTime clock;
  auto client = New(server.Url(), {clock.Install(),
                                   [](Client& c) { c.jitter = [](nanoseconds d) { return d + milliseconds(250); }; }});
  ASSERT_TRUE(client->Poll(base::Context::Background(), nullptr, Code(600, 2)));
  EXPECT_EQ(clock.waits, (std::vector<nanoseconds>{milliseconds(2250), milliseconds(2250)}));
}

TEST_F(LoginClientTest, ExpiryAfterOneLastExchange) {
  // Deadline t0+5s, waits of 2s: exchanges at 0, 2, 4 and 6; after the one at 6 the deadline has passed.
  ScriptedHttp server(json::array({{{"status", 428}}}), Log("expiry"));
  FakeTime clock;
  auto client = New(server.Url(), {clock.Install()});
  int progress = 0;
  auto grant = client->Poll(
      base::Context::Background(), [&](nanoseconds) { ++progress; }, Code(5, 2));
  ASSERT_FALSE(grant);
  EXPECT_EQ(grant.error().Text(), "auth: expired_token (HTTP 408): authorization code expired");
  const Error* typed = grant.error().As<Error>();
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->status, 408);
  EXPECT_EQ(typed->code, "expired_token");
  EXPECT_EQ(server.Requests().size(), 4u);
  EXPECT_EQ(progress, 4);
  EXPECT_EQ(clock.waits.size(), 3u);
}

TEST_F(LoginClientTest, PollingEndsOnRefusalsAndFailures) {
  struct Case {
    const char* name;
    json answers;
    std::string err;
    std::string code;  // of the typed login::Error, "" when untyped
  };
  const Case cases[] = {
      {"denied after pending",
       json::array({{{"status", 428}},
                    {{"status", 400}, {"body", R"({"error":"access_denied","error_description":"denied"})"}}}),
       "auth: access_denied (HTTP 400): denied", "access_denied"},
      {"500 with html", json::array({{{"status", 500}, {"reason", "Internal Server Error"}, {"body", "<p>x</p>"}}}),
       "auth: Internal Server Error (HTTP 500)", "Internal Server Error"},
      {"service says expired", json::array({{{"status", 400}, {"body", R"({"error":"expired_token"})"}}}),
       "auth: expired_token (HTTP 400)", "expired_token"},
      {"302 from the token exchange",
       json::array({{{"status", 302}, {"headers", {{"Location", "http://127.0.0.1:1/"}}}}}),
       "login: unexpected redirect HTTP 302", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttp server(c.answers, Log(c.name));
    FakeTime clock;
    auto grant = New(server.Url(), {clock.Install()})->Poll(base::Context::Background(), nullptr, Code(600, 1));
    ASSERT_FALSE(grant);
    EXPECT_EQ(grant.error().Text(), c.err);
    const Error* typed = grant.error().As<Error>();
    EXPECT_EQ(typed == nullptr ? "" : typed->code, c.code);
    EXPECT_EQ(server.Requests().size(), c.answers.size());
  }
}

TEST_F(LoginClientTest, RedirectTargetIsNeverContacted) {
  ScriptedHttp target(json::array({{{"body", Approved()}}}), Log("target"));
  ScriptedHttp server(
      json::array({{{"status", 302}, {"headers", {{"Location", target.Url() + "/vantor/device/token"}}}}}),
      Log("redirect"));
  auto client = New(server.Url());
  EXPECT_FALSE(client->Start(base::Context::Background(), "d", "f"));
  EXPECT_FALSE(client->TryExchange(base::Context::Background(), "dc"));
  EXPECT_TRUE(target.Requests().empty());
}

TEST_F(LoginClientTest, CancellingDuringAWaitReturnsAtOnce) {
  ScriptedHttp server(json::array({{{"status", 428}}}), Log("cancel"));
  auto client = New(server.Url());  // the real cancellable wait
  const base::Context ctx = base::Context::Background().WithCancel();
  std::atomic<int> progress{0};
  std::thread canceller([&] {
    while (progress.load() == 0) std::this_thread::sleep_for(milliseconds(10));
    ctx.Cancel();
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto grant = client->Poll(
      ctx, [&](nanoseconds) { progress.fetch_add(1); }, Code(600, 60));
  canceller.join();
  ASSERT_FALSE(grant);
  EXPECT_TRUE(grant.error().Is(base::kCanceled));
  EXPECT_EQ(grant.error().Text(), "context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, seconds(30));  // far below the 60-second wait
  EXPECT_EQ(server.Requests().size(), 1u);
  EXPECT_EQ(progress.load(), 1);
}

TEST_F(LoginClientTest, RequestInFlightFailsOnCancellation) {
  ScriptedHttp server(json::array({{{"hang", true}}}), Log("hang"));
  const base::Context ctx = base::Context::Background().WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(200));
    ctx.Cancel();
  });
  auto grant = New(server.Url())->TryExchange(ctx, "dc");
  canceller.join();
  ASSERT_FALSE(grant);
  EXPECT_TRUE(grant.error().Is(base::kCanceled));
  EXPECT_TRUE(grant.error().Text().starts_with("login: request failed: POST ")) << grant.error().Text();
}

TEST(SleepCtxTest, Cases) {
  const base::Context done = base::Context::Background().WithCancel();
  done.Cancel();
  // A non-positive wait succeeds without looking at the signal.
  EXPECT_TRUE(SleepCtx(done, nanoseconds(0)));
  EXPECT_TRUE(SleepCtx(done, -seconds(1)));
  auto s = SleepCtx(done, seconds(30));
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().Is(base::kCanceled));
  EXPECT_TRUE(SleepCtx(base::Context::Background(), milliseconds(1)));
  auto late = SleepCtx(base::Context::Background().WithTimeout(milliseconds(20)), seconds(30));
  ASSERT_FALSE(late);
  EXPECT_TRUE(late.error().Is(base::kDeadlineExceeded));
}

TEST_F(LoginClientTest, FullFlowAgainstTheFakeService) {
  for (const char* style : {"428", "429", "error"}) {
    SCOPED_TRACE(style);
    FakePeer auth("fake_auth.py", {"--pending", "2", "--pending-style", style, "--token", kToken, "--nickname", "",
                                   "--session-expires-at", "2025-04-01T00:00:00Z"});
    FakeTime clock;
    auto client = New(auth.Url(), {clock.Install()});
    auto dc = client->Start(base::Context::Background(), "devbox", "fp");
    ASSERT_TRUE(dc) << dc.error().Text();
    int progress = 0;
    auto grant = client->Poll(
        base::Context::Background(), [&](nanoseconds) { ++progress; }, *dc);
    ASSERT_TRUE(grant) << grant.error().Text();
    EXPECT_EQ(grant->sessionToken, kToken);
    EXPECT_EQ(grant->user.id, "user-1");
    EXPECT_EQ(grant->user.nickname, "");
    EXPECT_EQ(base::FormatRfc3339Nano(grant->expiresAt), "2025-04-01T00:00:00Z");
    EXPECT_EQ(progress, 2);
  }
  FakePeer denied("fake_auth.py", {"--outcome", "deny"});
  FakeTime clock;
  auto client = New(denied.Url(), {clock.Install()});
  auto dc = client->Start(base::Context::Background(), "devbox", "fp");
  ASSERT_TRUE(dc);
  auto grant = client->Poll(base::Context::Background(), nullptr, *dc);
  ASSERT_FALSE(grant);
  EXPECT_EQ(grant.error().Text(), "auth: access_denied (HTTP 400): denied");
}

}  // namespace
}  // namespace zu::login
