/*
 * Pins what a client or runner presents when it opens its websocket to the gateway: a URL carrying
 * role and session_id, and an Authorization header. The URL builder and the header builder are
 * first checked alone, then together through ClientHandshake and RunnerHandshake. URLs are
 * compared as whole strings, so parameter order and escaping are fixed as well.
 */
#include "gateway/endpoint.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace zu::gateway {
namespace {

struct UrlCase {
  // Names the rule the row covers and appears in the trace when it fails.
  std::string name;
  std::string base;
  std::string sessionId;
  std::string role;
  // Being a map, it holds one value per name: it can replace a repeated parameter of the URL but
  // not add one.
  std::map<std::string, std::string> extra;
  std::string want;
};

TEST(BuildGatewayWsUrl, Table) {
  // The query is decoded, changed and encoded again with names in byte order, while values under
  // one name keep their order: a=2&a=1 stays so. Setting session_id replaces both x and y with the
  // single s1. Encoding turns a blank into +, a plus into %2B and %2f into %2F. An empty extra
  // value leaves the URL's own mode=chat alone instead of clearing it.
  const UrlCase cases[] = {
      {"no path gets /ws, role sorts before session_id",
       "ws://gw:8080",
       "s1",
       "runner",
       {},
       "ws://gw:8080/ws?role=runner&session_id=s1"},
      {"a path is kept",
       "wss://gw.example/gateway/v2",
       "s1",
       "runner",
       {},
       "wss://gw.example/gateway/v2?role=runner&session_id=s1"},
      {"a bare slash is a path", "ws://gw/", "s1", "runner", {}, "ws://gw/?role=runner&session_id=s1"},
      {"existing parameters kept, role and session_id replaced",
       "ws://gw/ws?token=a&role=client&session_id=x&session_id=y",
       "s1",
       "runner",
       {},
       "ws://gw/ws?role=runner&session_id=s1&token=a"},
      {"repeated parameter keeps its values in order",
       "ws://gw?a=2&a=1",
       "s1",
       "runner",
       {},
       "ws://gw/ws?a=2&a=1&role=runner&session_id=s1"},
      {"extra parameters join in byte order",
       "ws://gw",
       "s1",
       "client",
       {{"mode", "tty"}},
       "ws://gw/ws?mode=tty&role=client&session_id=s1"},
      {"an empty extra value is skipped",
       "ws://gw?mode=chat",
       "s1",
       "client",
       {{"mode", ""}},
       "ws://gw/ws?mode=chat&role=client&session_id=s1"},
      {"an extra value replaces the URL's",
       "ws://gw?mode=chat",
       "s1",
       "client",
       {{"mode", "tty"}},
       "ws://gw/ws?mode=tty&role=client&session_id=s1"},
      {"capitals sort before lower case",
       "ws://gw",
       "s1",
       "runner",
       {{"Zed", "1"}},
       "ws://gw/ws?Zed=1&role=runner&session_id=s1"},
      {"values are form-encoded",
       "ws://gw",
       "a b/c&d=e~-._\xc3\xa9+",
       "runner",
       {},
       "ws://gw/ws?role=runner&session_id=a+b%2Fc%26d%3De~-._%C3%A9%2B"},
      {"existing query decoded and encoded again",
       "ws://gw?q=a+b%20c%2f",
       "s1",
       "runner",
       {},
       "ws://gw/ws?q=a+b+c%2F&role=runner&session_id=s1"},
      {"pairs with ';' and empty pairs are dropped, a nameless value kept",
       "ws://gw?y=1;2&=nameless&&z=3",
       "s1",
       "runner",
       {},
       "ws://gw/ws?=nameless&role=runner&session_id=s1&z=3"},
      {"a pair without '=' has an empty value",
       "ws://gw?flag",
       "s1",
       "runner",
       {},
       "ws://gw/ws?flag=&role=runner&session_id=s1"},
      {"the fragment stays behind the query",
       "ws://gw#frag",
       "s1",
       "runner",
       {},
       "ws://gw/ws?role=runner&session_id=s1#frag"},
      {"the scheme is lower-cased", "WSS://GW", "s1", "runner", {}, "wss://GW/ws?role=runner&session_id=s1"},
      {"an empty session identifier is still sent", "ws://gw", "", "runner", {}, "ws://gw/ws?role=runner&session_id="},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = BuildGatewayWsUrl(c.base, c.sessionId, c.role, c.extra);
    // Reading *got needs a value, so a row that fails to build ends the whole test, whereas a
    // wrong URL lets the later rows run.
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(BuildGatewayWsUrl, ParseErrorsAreReturned) {
  // An unclosed bracket, a blank in the host, a blank in the path and a broken percent escape. The
  // last is an error, unlike a pair with ';', which is dropped quietly.
  for (const char* base : {"ws://[::1/", "ws://g w/", "ws://gw/a b", "ws://gw?x=%zz"}) {
    SCOPED_TRACE(base);
    auto got = BuildGatewayWsUrl(base, "s1", "runner", {});
    ASSERT_FALSE(got.has_value());
    // The error has to quote the URL as it was given.
    EXPECT_NE(got.error().Text().find(base), std::string::npos) << got.error().Text();
  }
}

TEST(HandshakeHeaders, Table) {
  struct Case {
    std::string token;
    // Only outer whitespace is trimmed, tabs and newlines included, so "a b" keeps its blank. A
    // token of blanks trims to nothing and sends no header at all, not a bare "Bearer ".
    std::string want;  // "" means no header
  } cases[] = {
      {"tok", "Bearer tok"}, {"  tok\t\n", "Bearer tok"}, {"a b", "Bearer a b"}, {"   ", ""}, {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("token=\"" + c.token + "\"");
    auto headers = HandshakeHeaders(c.token);
    if (c.want.empty()) {
      EXPECT_TRUE(headers.empty());
    } else {
      ASSERT_EQ(headers.size(), 1u);
      EXPECT_EQ(headers[0].first, "Authorization");
      EXPECT_EQ(headers[0].second, c.want);
    }
  }
}

// HTTP requests carry the token exactly as the credential or the session API gave it.
TEST(BearerHeader, TokenAsGiven) {
  EXPECT_EQ(BearerHeader("tok"), (base::HttpHeaders{{"Authorization", "Bearer tok"}}));
  // Two blanks follow Bearer: the separator and the token's own. The handshake headers would have
  // trimmed the latter.
  EXPECT_EQ(BearerHeader(" tok "), (base::HttpHeaders{{"Authorization", "Bearer  tok "}}));
}

TEST(Handshake, RolesAndModes) {
  // The session identifier needs encoding, the token needs trimming and the URL already has a
  // parameter, so one endpoint exercises the rules together.
  const SessionEndpoint ep{"wss://gw.example/ws?x=1", "s 1", " tok "};
  auto client = ClientHandshake(ep, "tty");
  ASSERT_TRUE(client) << client.error().Text();
  EXPECT_EQ(client->url, "wss://gw.example/ws?mode=tty&role=client&session_id=s+1&x=1");
  EXPECT_EQ(client->headers, (base::HttpHeaders{{"Authorization", "Bearer tok"}}));

  auto runner = RunnerHandshake(ep);
  ASSERT_TRUE(runner) << runner.error().Text();
  // A runner sends no mode; otherwise its query differs from the client's only in role.
  EXPECT_EQ(runner->url, "wss://gw.example/ws?role=runner&session_id=s+1&x=1");
  EXPECT_EQ(runner->headers, client->headers);

  // A URL that cannot be parsed must surface as an error from both wrappers.
  EXPECT_FALSE(ClientHandshake({"ws://[::1", "s", "t"}, "chat"));
  EXPECT_FALSE(RunnerHandshake({"ws://[::1", "s", "t"}));
}

}  // namespace
}  // namespace zu::gateway
