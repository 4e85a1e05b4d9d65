/*
 * Checks how a dial URL is split into what the connection needs: TLS or not, the host and port to
 * connect to, the Host header and the request target. One table compares all five fields for
 * accepted URLs, the other the error text for refused ones. Everything works on strings, with no
 * connection opened.
 */
#include "ws/url.h"

#include <gtest/gtest.h>

namespace zu::ws {
namespace {

TEST(ParseDialTarget, Table) {
  struct Case {
    const char* url;
    bool tls;
    const char* host;
    const char* port;
    const char* hostHeader;
    const char* target;
  } cases[] = {
      {"ws://gw.example", false, "gw.example", "80", "gw.example", "/"},
      {"wss://gw.example", true, "gw.example", "443", "gw.example", "/"},
      {"WSS://gw.example/ws", true, "gw.example", "443", "gw.example", "/ws"},
      {"http://gw.example:8080/a%20b/ws?session_id=s%201&role=runner", false, "gw.example", "8080", "gw.example:8080",
       "/a%20b/ws?session_id=s%201&role=runner"},
      {"https://gw.example?x=1#frag", true, "gw.example", "443", "gw.example", "/?x=1"},
      {"ws://[::1]:9000/ws", false, "::1", "9000", "[::1]:9000", "/ws"},
      {"ws://[::1]/ws", false, "::1", "80", "[::1]", "/ws"},
      {"ws://user:pw@h:1/", false, "h", "1", "h:1", "/"},
  };
  // Without a port, 80 or 443 is filled in by scheme but left out of the Host header. IPv6
  // brackets are dropped for connecting and kept in the header. An empty path becomes "/", so
  // "?x=1#frag" gives "/?x=1" with the fragment removed, and user:pw@ appears in no field.
  for (const auto& c : cases) {
    auto t = ParseDialTarget(c.url);
    ASSERT_TRUE(t) << c.url << ": " << t.error().Text();
    EXPECT_EQ(t->tls, c.tls) << c.url;
    EXPECT_EQ(t->host, c.host) << c.url;
    EXPECT_EQ(t->port, c.port) << c.url;
    EXPECT_EQ(t->hostHeader, c.hostHeader) << c.url;
    EXPECT_EQ(t->requestTarget, c.target) << c.url;
  }
}

// An unsupported scheme is quoted as it was written, so "FTP" is not lowercased in the message,
// and a URL without a scheme is reported with an empty one.
TEST(ParseDialTarget, Refusals) {
  struct Case {
    const char* url;
    const char* want;  // exact text, or a prefix when ending in '*'
  } cases[] = {
      {"ftp://gw.example/", "unsupported websocket scheme \"ftp\""},
      {"FTP://gw.example/", "unsupported websocket scheme \"FTP\""},
      {"gw.example/ws", "unsupported websocket scheme \"\""},
      {"ws:///path", "ws: URL \"ws:///path\" has no host"},
      {"ws://bad host/", "parse \"ws://bad host/\": *"},
  };
  for (const auto& c : cases) {
    auto t = ParseDialTarget(c.url);
    ASSERT_FALSE(t) << c.url;
    std::string want = c.want;
    // A trailing '*' is removed and the rest compared as a prefix, which leaves the parser's own
    // wording after "parse ...: " open.
    if (want.back() == '*') {
      want.pop_back();
      EXPECT_TRUE(t.error().Text().starts_with(want)) << t.error().Text();
    } else {
      EXPECT_EQ(t.error().Text(), want);
    }
  }
}

}  // namespace
}  // namespace zu::ws
