/*
 * Pins the rules on which URLs the client may connect to: which hosts count as loopback, when
 * plaintext is refused, whether a websocket URL fits the configured gateway, and what lifts the
 * plaintext refusal. Errors are mostly compared as whole text, so their wording is part of what
 * these tables fix.
 */
#include "config/transport.h"

#include <gtest/gtest.h>

#include "tests/support/env_sandbox.h"

namespace zu::config {
namespace {

// Success becomes "", which lets one table column hold both outcomes. An error with an empty text
// would therefore pass for success.
std::string ErrText(const base::Status& s) { return s ? "" : s.error().Text(); }

TEST(Transport, IsLoopbackHost) {
  const std::pair<const char*, bool> cases[] = {
      {"localhost", true},
      {"LOCALHOST:8080", true},
      {"127.0.0.1", true},
      {"127.0.0.5:80", true},
      {"127.255.1.1", true},
      {"[::1]:8080", true},
      {"[::1]", true},
      {"::1", true},
      {"::ffff:127.0.0.1", true},
      {" localhost ", true},
      {"", false},
      {"   ", false},
      {"128.0.0.1", false},
      {"example.com", false},
      {"localhost.evil", false},
      {"10.0.0.1:80", false},
      {"::2", false},
      {"[::ffff:10.0.0.1]:1", false},
  };
  for (auto [host, want] : cases) EXPECT_EQ(IsLoopbackHost(host), want) << host;
}

TEST(Transport, CheckTransport) {
  struct Case {
    const char* url;
    bool insecure;
    std::string err;
  };
  // The message shows the scheme in lower case but the host as given, port included. "host/ws" has
  // no scheme, so it reads as a path and the host is what is missing.
  const Case cases[] = {
      {"ws://localhost:8080/ws", false, ""},
      {"ws://127.0.0.5/ws", false, ""},
      {"ws://[::1]:8080/ws", false, ""},
      {"http://LOCALHOST", false, ""},
      {"WSS://example.com/ws", false, ""},
      {"https://example.com", false, ""},
      {" wss://example.com/ws ", false, ""},
      {"ws://example.com/ws", true, ""},
      {"ws://example.com:9000/ws", false,
       "refusing plaintext ws:// to non-loopback host \"example.com:9000\" (use https/wss, or pass --insecure / "
       "ZU_INSECURE=1)"},
      {"HTTP://10.0.0.1/x", false,
       "refusing plaintext http:// to non-loopback host \"10.0.0.1\" (use https/wss, or pass --insecure / "
       "ZU_INSECURE=1)"},
      {"host/ws", false, "URL \"host/ws\" is missing host"},
      {"ftp://example.com/x", false, "unsupported URL scheme \"ftp\""},
      {"", false, "URL \"\" is missing host"},
  };
  for (const auto& c : cases) EXPECT_EQ(ErrText(CheckTransport(c.url, c.insecure)), c.err) << c.url;
  std::string bad = ErrText(CheckTransport("http://[::1", false));
  // rfind from position 0 is a starts-with test; the parser's own reason after the prefix is left
  // open.
  EXPECT_EQ(bad.rfind("invalid URL \"http://[::1\": ", 0), 0u) << bad;
}

TEST(Transport, ValidateWsUrl) {
  struct Case {
    const char* gateway;
    const char* ws;
    std::string err;
  };
  // Hosts are compared in lower case with the default port filled in, so GW.example:443 equals
  // gw.example under wss. Going from ws to wss passes on localhost:8080, where the port stays the
  // same, but fails on gw.example, where 80 becomes 443. A downgrade from wss to ws is reported as
  // such, although its ports differ too.
  const Case cases[] = {
      {"https://gw.example", "wss://gw.example/ws?x=1", ""},
      {"wss://gw.example/ws", "wss://GW.example:443/other", ""},
      {"ws://localhost:8080/ws", "ws://localhost:8080/ws", ""},
      {"ws://localhost:8080/ws", "wss://localhost:8080/ws", ""},
      {"wss://gw.example/ws", "ws://gw.example/ws", "ws_url downgraded scheme from wss to ws"},
      {"ws://gw.example:80/ws", "wss://gw.example/ws",
       "ws_url host \"gw.example:443\" does not match configured gateway \"gw.example:80\""},
      {"ws://gw.example/ws", "wss://gw.example/ws",
       "ws_url host \"gw.example:443\" does not match configured gateway \"gw.example:80\""},
      {"wss://gw.example/ws", "wss://evil.example/ws",
       "ws_url host \"evil.example:443\" does not match configured gateway \"gw.example:443\""},
      {"wss://gw.example/ws", "https://gw.example/ws", "ws_url must use ws or wss scheme, got \"https\""},
      {"ws://[::1]:9/ws", "ws://[::1]:9/x", ""},
      {"wss://gw.example/ws", "wss:///ws", "invalid ws_url host: missing host"},
      {"gw.example", "wss://gw.example/ws", "invalid gateway host: missing host"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ErrText(ValidateWsUrl(c.gateway, c.ws)), c.err) << c.gateway << " " << c.ws;
  }
}

TEST(Transport, AllowInsecure) {
  zu::testing::EnvSandbox env;
  EXPECT_FALSE(AllowInsecure(false));
  env.Set("ZU_INSECURE", " 1 ");
  EXPECT_TRUE(AllowInsecure(false));
  env.Set("ZU_INSECURE", "0");
  EXPECT_FALSE(AllowInsecure(false));
  // ZU_INSECURE is still "0" here, so either variable is enough and a "0" in one does not veto the
  // other.
  env.Set("DREL_INSECURE", "TRUE");
  EXPECT_TRUE(AllowInsecure(false));
  // With this variable gone, only the flag can account for the last result.
  unsetenv("DREL_INSECURE");
  EXPECT_TRUE(AllowInsecure(true));
}

}  // namespace
}  // namespace zu::config
