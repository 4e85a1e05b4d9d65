// The upgrade as the server sees it and the answers the client accepts or refuses.

#include <gtest/gtest.h>

#include "protocol/gateway_api.h"
#include "ws/handshake.h"
#include "ws_test_util.h"

namespace zu::ws {
namespace {

TEST(Handshake, RequestBytes) {
  RawServer srv;
  auto d = DialUpgraded(srv, {{"Authorization", "Bearer tok"}});
  ASSERT_TRUE(d.conn) << d.conn.error().Text();
  const std::string host = "127.0.0.1:" + std::to_string(srv.Port());
  // The 19 skips the length of "Sec-WebSocket-Key: ". The key differs on each dial, so it is cut
  // out of the request and put back into the expected text below.
  const std::string key = d.request.substr(d.request.find("Sec-WebSocket-Key: ") + 19, 24);
  // An exact match of the whole request fixes the header order too: the caller's own headers come
  // last, after the upgrade headers.
  EXPECT_EQ(d.request, "GET /ws HTTP/1.1\r\nHost: " + host +
                           "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                           "\r\nSec-WebSocket-Version: 13\r\nAuthorization: Bearer tok\r\n\r\n");
  // A 16-byte nonce in base64 takes 24 characters: 15 bytes give 20, and the one left over gives
  // two more plus the padding "==".
  EXPECT_EQ(key.size(), 24u);
  EXPECT_EQ(key.substr(22), "==");
  (*d.conn)->Close(1000, "done");
}

TEST(Handshake, RequestTargetKeepsEscapedPathAndQuery) {
  RawServer srv;
  // Dial blocks until the upgrade is answered, so it runs on a second thread while this one plays
  // the server. If an assertion returns early, the future's destructor still waits for Dial, which
  // its 5000ms limit ends.
  auto fut = std::async(std::launch::async, [&] {
    return Conn::Dial(
        "ws://127.0.0.1:" + std::to_string(srv.Port()) + "/a%2Fb/ws?session_id=s%201&role=client&mode=tty", {}, 5000ms);
  });
  ASSERT_TRUE(srv.Accept());
  const std::string req = srv.ReadRequest();
  srv.SendUpgrade(req);
  auto conn = fut.get();
  ASSERT_TRUE(conn);
  // The escapes must reach the server untouched. Decoding %2F would split "a/b" into two path
  // segments, and a decoded %20 would put a space inside the request line.
  EXPECT_TRUE(req.starts_with("GET /a%2Fb/ws?session_id=s%201&role=client&mode=tty HTTP/1.1\r\n")) << req;
}

TEST(Handshake, KeysDifferBetweenDials) {
  RawServer srv;
  auto a = DialUpgraded(srv);
  auto b = DialUpgraded(srv);
  ASSERT_TRUE(a.conn && b.conn);
  // The accept value is computed from the key alone, so two different values prove that two
  // different keys were sent.
  EXPECT_NE(RawServer::AcceptFor(a.request), RawServer::AcceptFor(b.request));
}

TEST(Handshake, AcceptanceRules) {
  struct Case {
    const char* name;
    std::string response;   // "<accept>" is replaced by the right Sec-WebSocket-Accept
    const char* wantError;  // "" = accepted
  } cases[] = {
      {"101 with reason", "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: <accept>\r\n\r\n", ""},
      {"101 odd headers", "HTTP/1.1 101 Whatever\r\nUpgrade: nonsense\r\nsec-websocket-accept:   <accept>\r\n\n", ""},
      {"101 without reason", "HTTP/1.1 101\r\nSec-WebSocket-Accept: <accept>\r\n\r\n",
       "websocket handshake rejected (HTTP/1.1 101)"},
      {"wrong accept", "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: AAAA\r\n\r\n",
       "ws: handshake answer lacks the expected Sec-WebSocket-Accept"},
      {"missing accept", "HTTP/1.1 101 Switching Protocols\r\n\r\n",
       "ws: handshake answer lacks the expected Sec-WebSocket-Accept"},
      {"header block cut short", "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: <accept>\r\n", "EOF"},
      {"no status line", "", "handshake failed: EOF"},
      {"status line cut short", "HTTP/1.1 101 Switching", "handshake failed: EOF"},
  };
  // A fresh server for each case keeps one case's closed connection from affecting the next.
  for (const auto& c : cases) {
    RawServer srv;
    auto fut = std::async(std::launch::async, [&] { return Conn::Dial(srv.Url("/"), {}, 5000ms); });
    ASSERT_TRUE(srv.Accept());
    const std::string req = srv.ReadRequest();
    std::string resp = c.response;
    // The right value depends on the key of this very dial, so it can't stand in the table. The 8
    // is the length of "<accept>"; answers without the marker go out unchanged.
    if (auto at = resp.find("<accept>"); at != std::string::npos) resp.replace(at, 8, RawServer::AcceptFor(req));
    srv.Send(resp);
    // Closing straight after sending makes a truncated answer end in EOF; with the connection left
    // open, those cases would run into the dial timeout instead. Complete answers are already
    // sent, so they are still accepted.
    srv.CloseConnection();
    auto conn = fut.get();
    if (*c.wantError == '\0') {
      EXPECT_TRUE(conn) << c.name << ": " << conn.error().Text();
    } else {
      ASSERT_FALSE(conn) << c.name;
      EXPECT_EQ(conn.error().Text(), c.wantError) << c.name;
    }
  }
}

TEST(Handshake, RefusalWithJsonBody) {
  RawServer srv;
  // Content-Length 24 counts the 23 characters of the JSON object and the newline after it.
  auto d = DialAnswered(srv,
                        "HTTP/1.1 403 Forbidden\r\nContent-Type: application/json\r\nContent-Length: 24\r\n\r\n"
                        "{\"code\":\"TTY_DISABLED\"}\n");
  ASSERT_FALSE(d.conn);
  const auto* he = d.conn.error().As<HandshakeError>();
  ASSERT_NE(he, nullptr);
  EXPECT_EQ(he->statusCode, 403);
  EXPECT_EQ(he->statusLine, "HTTP/1.1 403 Forbidden");
  // The newline sent after the object is gone: the stored body is trimmed, which also keeps the
  // error text on one line.
  EXPECT_EQ(he->body, R"({"code":"TTY_DISABLED"})");
  EXPECT_EQ(d.conn.error().Text(), R"(websocket handshake rejected (HTTP/1.1 403 Forbidden: {"code":"TTY_DISABLED"}))");
  EXPECT_TRUE(protocol::gateway::IsTtyDisabledRefusal(he->statusCode, he->body));
}

TEST(Handshake, RefusalTextAndFields) {
  struct Case {
    HandshakeError he;
    const char* want;
  } cases[] = {
      {{403, "HTTP/1.1 403 Forbidden", "nope"}, "websocket handshake rejected (HTTP/1.1 403 Forbidden: nope)"},
      {{500, "HTTP/1.1 500 Internal Server Error", ""},
       "websocket handshake rejected (HTTP/1.1 500 Internal Server Error)"},
      {{0, "", "body only"}, "websocket handshake rejected (body only)"},
  };
  // Status line and body are joined by ": " only when both are present. With an empty body the
  // line stands alone, and with an empty line the body does, so no stray separator appears.
  for (const auto& c : cases) EXPECT_EQ(c.he.Text(), c.want);
}

TEST(Handshake, RefusalStatusCodeParsing) {
  struct Case {
    const char* statusLine;
    int code;
  } cases[] = {
      {"HTTP/1.1 404 Not Found\r\n", 404},
      {"HTTP/1.1\r\n", 0},
      {"HTTP/1.1 abc Bad\r\n", 0},
      {"garbage\r\n", 0},
  };
  // A status line without a readable number still yields a HandshakeError, with statusCode 0, and
  // not some other kind of error.
  for (const auto& c : cases) {
    RawServer srv;
    // The table entry ends its own line, so the extra CRLF is the blank line that closes an empty
    // header block.
    auto d = DialAnswered(srv, std::string(c.statusLine) + "\r\n");
    ASSERT_FALSE(d.conn);
    const auto* he = d.conn.error().As<HandshakeError>();
    ASSERT_NE(he, nullptr) << c.statusLine;
    EXPECT_EQ(he->statusCode, c.code) << c.statusLine;
  }
}

TEST(Handshake, RefusalBodyCutAt4096) {
  RawServer srv;
  // There is no Content-Length, so only the client's own cap limits what it keeps of these 10000
  // bytes. The checks take any size from 1 to 4096 and so don't depend on how the bytes arrive.
  auto d = DialAnswered(srv, "HTTP/1.1 403 Forbidden\r\n\r\n" + std::string(10000, 'x'));
  ASSERT_FALSE(d.conn);
  const auto* he = d.conn.error().As<HandshakeError>();
  ASSERT_NE(he, nullptr);
  EXPECT_LE(he->body.size(), 4096u);
  EXPECT_FALSE(he->body.empty());
}

TEST(Handshake, HeaderWithLineBreakRefusedBeforeWriting) {
  // One case has a lone LF in the value, the other a lone CR in the name, so both halves of a
  // header must be checked, and for each character separately. Otherwise "Injected: 1" would go
  // out as a header line of its own.
  for (auto header : {std::pair<std::string, std::string>{"Authorization", "Bearer a\nInjected: 1"},
                      std::pair<std::string, std::string>{"X-Bad\r", "v"}}) {
    RawServer srv;
    auto fut = std::async(std::launch::async, [&] { return Conn::Dial(srv.Url("/"), {header}, 5000ms); });
    ASSERT_TRUE(srv.Accept());  // the TCP connection is opened ...
    auto conn = fut.get();
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().Text(), "ws: invalid header containing CR or LF");
    // ... and closed again with nothing written.
    EXPECT_EQ(srv.ReadUntilClosed(2000ms), "");
  }
}

TEST(Handshake, UnansweredUpgradeTimesOut) {
  RawServer srv;
  const auto start = std::chrono::steady_clock::now();
  // The server accepts the connection but never answers, so the 300ms limit must cover the wait
  // for the response and not just the connect.
  auto fut = std::async(std::launch::async, [&] { return Conn::Dial(srv.Url("/"), {}, 300ms); });
  ASSERT_TRUE(srv.Accept());
  auto conn = fut.get();
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().Text(), "handshake failed: i/o timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST(Handshake, OverlongStatusLineRefused) {
  RawServer srv;
  auto fut = std::async(std::launch::async, [&] { return Conn::Dial(srv.Url("/"), {}, 5000ms); });
  ASSERT_TRUE(srv.Accept());
  // Takes in the request first, so the answer is sent only after the client has finished writing.
  srv.ReadRequest();
  // The 13 characters in front push the line past kMaxResponseLine, and no line end ever comes.
  // The connection stays open, so the failure must come from the length limit and not from EOF.
  srv.Send("HTTP/1.1 101 " + std::string(kMaxResponseLine, 'x'));
  auto conn = fut.get();
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().Text(), "handshake failed: ws: response line too long");
}

TEST(Handshake, ConnectRefused) {
  int port;
  {
    // This server exists only to obtain a port number. Its scope ends before the dial, so nothing
    // is listening there and the connect is refused.
    RawServer srv;
    port = srv.Port();
  }
  auto conn = Conn::Dial("ws://127.0.0.1:" + std::to_string(port) + "/", {}, 2000ms);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().Text(), "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: connection refused");
}

TEST(Handshake, AcceptValueOfRfcExample) {
  // A fixed pair from RFC 6455 checks the calculation on its own, without the RawServer::AcceptFor
  // helper that the other tests rely on.
  EXPECT_EQ(ExpectedAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

}  // namespace
}  // namespace zu::ws
