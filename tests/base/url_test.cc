/*
 * Checks URL reading at three levels, with tables of inputs and expected results. ParseUrl splits
 * a reference into parts as written, ParseBaseUrl normalises the scheme and trailing slashes, and
 * ParseServiceUrl also insists on http or https and on a host. An error keeps its text on the way
 * up: the service level puts the caller's prefix and label in front of the parser's own message.
 * Failure texts are compared word for word, except for faults where just the prefix is fixed and
 * the reason is left open.
 */
#include "base/url.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zu::base {
namespace {

TEST(ParseUrlTest, Parts) {
  struct Case {
    const char* in;
    const char* scheme;
    const char* hostPort;
    const char* host;
    const char* hostname;
    const char* port;
    const char* path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;
  };
  const Case cases[] = {
      {"wss://gw.example:8443/ws?x=1&y=%20#top", "wss", "gw.example:8443", "gw.example", "gw.example", "8443", "/ws",
       "x=1&y=%20", "top"},
      {"WS://user:pw@[::1]:9/a%2Fb", "WS", "[::1]:9", "[::1]", "::1", "9", "/a%2Fb", std::nullopt, std::nullopt},
      {"http://[v1.x]/", "http", "[v1.x]", "[v1.x]", "v1.x", "", "/", std::nullopt, std::nullopt},
      {"https://h:/?", "https", "h:", "h", "h", "", "/", "", std::nullopt},
      {"ws:///path", "ws", "", "", "", "", "/path", std::nullopt, std::nullopt},
      {"host/ws", "", "", "", "", "", "host/ws", std::nullopt, std::nullopt},
      {"", "", "", "", "", "", "", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseUrl(c.in);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->scheme, c.scheme);
    EXPECT_EQ(got->hostPort, c.hostPort);
    EXPECT_EQ(got->host, c.host);
    EXPECT_EQ(got->hostname, c.hostname);
    EXPECT_EQ(got->port, c.port);
    EXPECT_EQ(got->path, c.path);
    EXPECT_EQ(got->query, c.query);
    EXPECT_EQ(got->fragment, c.fragment);
  }
  // Both inputs give an empty host, so hasAuthority is what tells a reference without "//" from
  // one whose authority is empty.
  EXPECT_FALSE(ParseUrl("host/ws")->hasAuthority);
  EXPECT_TRUE(ParseUrl("ws:///path")->hasAuthority);
  EXPECT_EQ(ParseUrl("ws://u@h:1/x")->authority, "u@h:1");
}

// Text straight after the host or port is refused, not read as a path.
TEST(ParseUrlTest, NothingButAPathAfterTheHost) {
  // The quoted part runs from the end of the host to the next slash or the end, so it is ":12a"
  // with its colon, but plain "x" where text follows the bracket directly.
  const std::pair<const char*, const char*> cases[] = {
      {"ws://h:12a/", "parse \"ws://h:12a/\": invalid port \":12a\" after host"},
      {"ws://[::1]:9x", "parse \"ws://[::1]:9x\": invalid port \":9x\" after host"},
      {"http://[::1]x/", "parse \"http://[::1]x/\": invalid port \"x\" after host"},
  };
  for (auto [in, want] : cases) {
    auto got = ParseUrl(in);
    ASSERT_FALSE(got) << in;
    EXPECT_EQ(got.error().Text(), want);
  }
  EXPECT_EQ(ParseUrl("ws://h:12/a")->path, "/a");
}

// Faults the wording rules do not cover keep the parser's own reason after the same prefix.
TEST(ParseUrlTest, OtherFaultsKeepTheParsersReason) {
  for (const char* in : {"ws://gw/a b", "ws://gw?x=%zz", "http://h\xc3\xa9st/"}) {
    SCOPED_TRACE(in);
    auto got = ParseUrl(in);
    ASSERT_FALSE(got);
    const std::string prefix = std::string("parse \"") + in + "\": ";
    ASSERT_TRUE(got.error().Text().starts_with(prefix)) << got.error().Text();
    // A reason must follow the prefix, but its wording is not fixed here.
    EXPECT_GT(got.error().Text().size(), prefix.size());
  }
}

// The scheme is lowercased while the host keeps its case, and a run of trailing slashes goes as a
// whole. Other schemes and an empty host still pass at this level.
TEST(ParseBaseUrlTest, Cases) {
  struct Case {
    std::string in;
    std::string scheme, host, text, err;
  };
  const Case cases[] = {
      {"https://host/auth/", "https", "host", "https://host/auth", ""},
      {"https://host/auth///", "https", "host", "https://host/auth", ""},
      {"HTTPS://Host:8443", "https", "Host", "https://Host:8443", ""},
      {"http://user:pw@[::1]:8080/x", "http", "[::1]", "http://user:pw@[::1]:8080/x", ""},
      {"https:///x", "https", "", "https:///x", ""},
      {"ws://host/ws", "ws", "host", "ws://host/ws", ""},
      {"host/path", "", "", "host/path", ""},
      {"http://[::1/x", "", "", "", "parse \"http://[::1/x\": missing ']' in host"},
      {"http://host:abc/", "", "", "", "parse \"http://host:abc/\": invalid port \":abc\" after host"},
      {"http://a b/", "", "", "", "parse \"http://a b/\": invalid character \" \" in host name"},
      {"://x", "", "", "", "parse \"://x\": missing protocol scheme"},
      {"http://x/\n", "", "", "", "parse \"http://x/\\n\": invalid control character in URL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = ParseBaseUrl(c.in);
    // A non-empty err marks an input that must fail; the loop then moves on, as there is no value
    // to compare.
    if (!c.err.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.err);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->scheme, c.scheme);
    EXPECT_EQ(got->host, c.host);
    EXPECT_EQ(got->text, c.text);
  }
}

// Spaces around the input are dropped before parsing. "host:8080" is refused over its scheme,
// because the text before the colon is read as one, which is why the message quotes "host".
TEST(ParseServiceUrlTest, Cases) {
  struct Case {
    const char* in;
    const char* base;
    const char* err;
  };
  const Case cases[] = {
      {"https://host/", "https://host", nullptr},
      {"  http://127.0.0.1:8080//  ", "http://127.0.0.1:8080", nullptr},
      {"HTTPS://gw.example/api/", "https://gw.example/api", nullptr},
      {"ws://host/ws", nullptr, "x: base URL must be http(s), got \"ws\""},
      {"host:8080", nullptr, "x: base URL must be http(s), got \"host\""},
      {"host", nullptr, "x: base URL must be http(s), got \"\""},
      {"", nullptr, "x: base URL must be http(s), got \"\""},
      {"https:///x", nullptr, "x: base URL missing host"},
      {"http://[::1", nullptr, "x: invalid base URL: parse \"http://[::1\": missing ']' in host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    // The second argument opens the error text and the third names the URL within it, as in "x:
    // base URL missing host".
    auto got = ParseServiceUrl(c.in, "x: ", "base URL");
    if (c.err != nullptr) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), c.err);
    } else {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(got->text, c.base);
    }
  }
}

}  // namespace
}  // namespace zu::base
