#include "base/http_client.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "../e2e/fakes/fake_peer.h"
#include "../e2e/fakes/peer_test.h"

namespace zu::base {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using zu::testing::ScriptedHttp;

// The password of PasswordInUrlIsMaskedInErrors must never be printed either.
class HttpClientTest : public zu::testing::PeerTest {
 protected:
  HttpClientTest() : PeerTest("hunter2") {}
};

TEST_F(HttpClientTest, AnswersComeBackAsSent) {
  struct Case {
    const char* name;
    json answer;
    int status;
    std::string reason;
    std::string body;
    std::string header;  // "Name=value" expected among the headers
  };
  const Case cases[] = {
      {"ok", {{"status", 200}, {"body", "{\"a\":1}"}, {"headers", {{"X-Id", "7"}}}}, 200, "OK", "{\"a\":1}", "x-id=7"},
      {"created", {{"status", 201}, {"reason", "Created"}, {"body", "made"}}, 201, "Created", "made", ""},
      {"bad gateway with html",
       {{"status", 502}, {"reason", "Bad Gateway"}, {"body", "<html>oops</html>"}},
       502,
       "Bad Gateway",
       "<html>oops</html>",
       ""},
      {"custom reason", {{"status", 418}, {"reason", "Short And Stout"}}, 418, "Short And Stout", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttp server(json::array({c.answer}), Log(c.name));
    auto resp = HttpClient().Do(Context::Background(), {.method = "GET", .url = server.Url() + "/x"});
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(resp->status, c.status);
    EXPECT_EQ(resp->reason, c.reason);
    EXPECT_EQ(resp->body, c.body);
    EXPECT_FALSE(resp->truncated);
    if (!c.header.empty()) {
      const auto eq = c.header.find('=');
      EXPECT_EQ(resp->Header(c.header.substr(0, eq)), c.header.substr(eq + 1));
    }
  }
}

TEST_F(HttpClientTest, SendsMethodHeadersAndBody) {
  ScriptedHttp server(json::array({{{"status", 204}}}), Log("req"));
  HttpRequest req{.method = "POST",
                  .url = server.Url() + "/auth/session",
                  .headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}},
                  .body = "{\"k\":\"v\"}"};
  ASSERT_TRUE(HttpClient().Do(Context::Background(), req));
  HttpRequest del{.method = "DELETE", .url = server.Url() + "/sessions/abc"};
  ASSERT_TRUE(HttpClient().Do(Context::Background(), del));

  const auto got = server.Requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["method"], "POST");
  EXPECT_EQ(got[0]["target"], "/auth/session");
  EXPECT_EQ(got[0]["body"], "{\"k\":\"v\"}");
  EXPECT_EQ(got[0]["headers"]["content-type"], "application/json");
  EXPECT_EQ(got[0]["headers"]["accept"], "application/json");
  EXPECT_FALSE(got[0]["headers"].contains("expect"));
  EXPECT_EQ(got[1]["method"], "DELETE");
  EXPECT_EQ(got[1]["target"], "/sessions/abc");
}

TEST_F(HttpClientTest, RedirectIsHandedBackAndNotFollowed) {
  ScriptedHttp target(json::array({{{"status", 200}}}), Log("target"));
  ScriptedHttp server(
      json::array({{{"status", 302}, {"reason", "Found"}, {"headers", {{"Location", target.Url() + "/stolen"}}}}}),
      Log("redirect"));
  auto resp = HttpClient().Do(Context::Background(), {.method = "POST", .url = server.Url() + "/", .body = "secret"});
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->status, 302);
  EXPECT_EQ(resp->Header("location"), target.Url() + "/stolen");
  EXPECT_TRUE(target.Requests().empty());
}

TEST_F(HttpClientTest, BodyIsCutAtTheCap) {
  struct Case {
    const char* name;
    int repeat;  // of a 1024-byte chunk
    size_t cap;
    size_t want;
    bool truncated;
  };
  const Case cases[] = {
      {"two MiB cut at one", 2048, 1 << 20, 1 << 20, true},
      {"exactly the cap", 1024, 1 << 20, 1 << 20, false},
      {"small cap", 4, 100, 100, true},
      {"below the cap", 3, 1 << 20, 3072, false},
  };
  const std::string chunk(1024, 'x');
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttp server(json::array({{{"body", chunk}, {"repeat", c.repeat}}}), Log(c.name));
    auto resp = HttpClient().Do(Context::Background(), {.url = server.Url() + "/", .maxBodyBytes = c.cap});
    ASSERT_TRUE(resp) << resp.error().Text();
    EXPECT_EQ(resp->body.size(), c.want);
    EXPECT_EQ(resp->truncated, c.truncated);
  }
}

TEST_F(HttpClientTest, SilentServerEndsAtTheEarlierLimit) {
  ScriptedHttp server(json::array({{{"hang", true}}}), Log("hang"));
  const HttpRequest req{.method = "POST", .url = server.Url() + "/auth/session", .body = "{}"};

  // The caller's deadline is shorter than the client's limit: the context's error is in the chain.
  auto t0 = std::chrono::steady_clock::now();
  auto resp = HttpClient(seconds(15)).Do(Context::Background().WithTimeout(milliseconds(300)), req);
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Is(kDeadlineExceeded)) << resp.error().Text();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, seconds(10));

  // The client's own limit is the shorter one.
  t0 = std::chrono::steady_clock::now();
  resp = HttpClient(milliseconds(300)).Do(Context::Background(), req);
  ASSERT_FALSE(resp);
  EXPECT_FALSE(resp.error().Is(kDeadlineExceeded));
  EXPECT_EQ(resp.error().Text(),
            "POST \"" + server.Url() + "/auth/session\": no complete answer within 300ms (client time limit)");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, seconds(10));
}

TEST_F(HttpClientTest, CancellationEndsARequestInFlight) {
  ScriptedHttp server(json::array({{{"hang", true}}}), Log("cancel"));
  const Context ctx = Context::Background().WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(milliseconds(200));
    ctx.Cancel();
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto resp = HttpClient(seconds(30)).Do(ctx, {.url = server.Url() + "/"});
  canceller.join();
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Is(kCanceled));
  EXPECT_EQ(resp.error().Text(), "GET \"" + server.Url() + "/\": context canceled");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, seconds(10));

  // An already finished context sends nothing.
  auto again = HttpClient().Do(ctx, {.url = server.Url() + "/again"});
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(kCanceled));
  EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(HttpClientTest, ConnectionFailureNamesTheRequest) {
  auto resp = HttpClient().Do(Context::Background(), {.method = "POST", .url = "http://127.0.0.1:1/x"});
  ASSERT_FALSE(resp);
  EXPECT_TRUE(resp.error().Text().starts_with("POST \"http://127.0.0.1:1/x\": ")) << resp.error().Text();
}

TEST_F(HttpClientTest, PasswordInUrlIsMaskedInErrors) {
  auto resp = HttpClient().Do(Context::Background(), {.url = "http://user:hunter2@127.0.0.1:1/x"});
  ASSERT_FALSE(resp);
  EXPECT_EQ(resp.error().Text().find("hunter2"), std::string::npos) << resp.error().Text();
  EXPECT_NE(resp.error().Text().find("user:xxxxx@"), std::string::npos) << resp.error().Text();
}

TEST_F(HttpClientTest, TrustRootsFromSslCertFileAndDir) {
  const std::string dir = env_.Root() + "/ca";
  const std::string cert = dir + "/server.pem";
  const std::string key = env_.Root() + "/server.key";
  ASSERT_EQ(std::system(("mkdir -p " + dir +
                         " && openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1"
                         " -addext subjectAltName=IP:127.0.0.1 -keyout " +
                         key + " -out " + cert + " 2>/dev/null && openssl rehash " + dir + " 2>/dev/null")
                            .c_str()),
            0);
  ScriptedHttp server(json::array({{{"body", "secure"}}}), Log("tls"), {"--cert", cert, "--key", key});
  const HttpRequest req{.url = server.HttpsUrl() + "/"};

  // The system roots do not know this certificate.
  env_.Set("SSL_CERT_FILE", "");
  unsetenv("SSL_CERT_FILE");
  env_.Set("SSL_CERT_DIR", "");
  unsetenv("SSL_CERT_DIR");
  EXPECT_FALSE(HttpClient(seconds(5)).Do(Context::Background(), req));

  setenv("SSL_CERT_FILE", cert.c_str(), 1);
  auto viaFile = HttpClient(seconds(5)).Do(Context::Background(), req);
  ASSERT_TRUE(viaFile) << viaFile.error().Text();
  EXPECT_EQ(viaFile->body, "secure");
  unsetenv("SSL_CERT_FILE");

  setenv("SSL_CERT_DIR", dir.c_str(), 1);
  auto viaDir = HttpClient(seconds(5)).Do(Context::Background(), req);
  ASSERT_TRUE(viaDir) << viaDir.error().Text();
  EXPECT_EQ(viaDir->body, "secure");
}

TEST_F(HttpClientTest, ProxyFromTheEnvironment) {
  struct Case {
    const char* name;
    const char* proxyVar;
    const char* noProxy;
    bool viaProxy;
  };
  const Case cases[] = {
      {"upper-case HTTP_PROXY", "HTTP_PROXY", nullptr, true},
      {"lower-case http_proxy", "http_proxy", nullptr, true},
      {"NO_PROXY names the host", "HTTP_PROXY", "gateway.invalid", false},
      {"no_proxy names the domain", "http_proxy", ".invalid", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedHttp proxy(json::array({{{"status", 200}, {"body", "from proxy"}}}), Log(std::string("proxy-") + c.name));
    env_.Set(c.proxyVar, proxy.Url());
    if (c.noProxy != nullptr) env_.Set("NO_PROXY", c.noProxy);
    auto resp = HttpClient(seconds(5)).Do(Context::Background(), {.url = "http://gateway.invalid/healthz"});
    unsetenv(c.proxyVar);
    unsetenv("NO_PROXY");
    const auto seen = proxy.Requests();
    if (c.viaProxy) {
      ASSERT_TRUE(resp) << resp.error().Text();
      EXPECT_EQ(resp->body, "from proxy");
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0]["target"], "http://gateway.invalid/healthz");
    } else {
      // Straight to a name that does not resolve: the proxy never hears of it.
      EXPECT_FALSE(resp);
      EXPECT_TRUE(seen.empty());
    }
  }
}

TEST_F(HttpClientTest, LoopbackNeverGoesThroughAProxy) {
  ScriptedHttp proxy(json::array({{{"body", "from proxy"}}}), Log("proxy"));
  ScriptedHttp server(json::array({{{"body", "direct"}}}), Log("direct"));
  env_.Set("HTTP_PROXY", proxy.Url());
  env_.Set("http_proxy", proxy.Url());
  auto resp = HttpClient().Do(Context::Background(), {.url = server.Url() + "/"});
  ASSERT_TRUE(resp) << resp.error().Text();
  EXPECT_EQ(resp->body, "direct");
  EXPECT_TRUE(proxy.Requests().empty());
}

}  // namespace
}  // namespace zu::base
