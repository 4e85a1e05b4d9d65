// TLS on the Windows build against peers served by tls_peers.py (a private certificate
// authority, a trusted certificate, one for another host, one from an unknown issuer, and a
// peer that never speaks). The texts are those of the Linux build.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ws_test_util.h"

namespace zu::ws {
namespace {

// The port of one peer; the test fails when it was not started through tls_peers.py.
std::string PeerPort(const char* which) {
  const char* v = std::getenv((std::string("ZU_TLS_") + which + "_PORT").c_str());
  return v == nullptr ? "" : v;
}

class TlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(PeerPort("GOOD"), "") << "run through tests/ws/tls_peers.py, which serves the peers";
  }
};

TEST_F(TlsTest, TrustedCertificateAccepted) {
  for (const char* host : {"localhost", "127.0.0.1"}) {
    auto conn = Conn::Dial("wss://" + std::string(host) + ":" + PeerPort("GOOD") + "/ws", {}, 5000ms);
    ASSERT_TRUE(conn) << host << ": " << conn.error().Text();
    MessageLog log;
    (*conn)->OnMessage([&](const std::string& m) { log.Add(m); });
    (*conn)->StartReadLoop();
    ASSERT_TRUE(log.WaitCount(1)) << host;
    EXPECT_EQ(log.Messages()[0], "hello over tls") << host;
    EXPECT_TRUE((*conn)->SendText("and back")) << host;
    EXPECT_TRUE((*conn)->Close(1000, "")) << host;
    EXPECT_TRUE((*conn)->Done().WaitFor(5s)) << host;
  }
}

TEST_F(TlsTest, Refusals) {
  struct Case {
    const char* name;
    const char* peer;
    const char* wantText;
  } cases[] = {
      {"unknown issuer", "UNTRUSTED", "tls: failed to verify certificate: unable to get local issuer certificate"},
      {"wrong host name", "WRONGHOST", "tls: failed to verify certificate: hostname mismatch"},
  };
  for (const auto& c : cases) {
    auto conn = Conn::Dial("wss://localhost:" + PeerPort(c.peer) + "/", {}, 5000ms);
    ASSERT_FALSE(conn) << c.name;
    EXPECT_EQ(conn.error().Text(), c.wantText) << c.name;
  }
}

TEST_F(TlsTest, HandshakeHonoursTheTimeout) {
  const auto start = std::chrono::steady_clock::now();
  auto conn = Conn::Dial("wss://localhost:" + PeerPort("SILENT") + "/", {}, 300ms);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().Text(), "tls: handshake: i/o timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
}  // namespace zu::ws
