// TLS against a private certificate authority made at test time with the openssl tool.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ws_test_util.h"

namespace zu::ws {
namespace {

namespace fs = std::filesystem;

// The command's output is discarded; only exit status 0 counts as success, so a missing openssl
// tool also gives false.
bool Run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A CA, a server certificate it signed for DNS:localhost and 127.0.0.1, one it signed for
// other.example only, and one for localhost signed by a CA nobody trusts.
class Pki {
 public:
  Pki() {
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    dir_ = fs::path(::testing::TempDir()) / ("zu_tls_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    const std::string d = dir_.string();
    // The -nodes option leaves the private keys unencrypted, so the server can load them without a
    // passphrase.
    const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    // The temporary stream is destroyed at the end of the statement, which writes the file out
    // before openssl reads it.
    std::ofstream(d + "/san.cnf") << "subjectAltName=DNS:localhost,IP:127.0.0.1\n";
    std::ofstream(d + "/other_san.cnf") << "subjectAltName=DNS:other.example\n";
    // Order matters: both authorities and the request must exist before anything is signed, and
    // the chain stops at the first failure. All three server certificates come from the one
    // srv.csr, so srv.key fits each of them.
    ok_ =
        Run("cd " + d + " && openssl req -x509 " + ec + " -keyout ca.key -out ca.pem -days 2 -subj /CN=zu-test-ca") &&
        Run("cd " + d + " && openssl req -x509 " + ec + " -keyout other.key -out other.pem -days 2 -subj /CN=other") &&
        Run("cd " + d + " && openssl req " + ec + " -keyout srv.key -out srv.csr -subj /CN=localhost") &&
        Run("cd " + d +
            " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile san.cnf "
            "-out srv.pem") &&
        Run("cd " + d +
            " && openssl x509 -req -in srv.csr -CA other.pem -CAkey other.key -CAcreateserial -days 2 "
            "-extfile san.cnf -out untrusted.pem") &&
        Run("cd " + d +
            " && openssl x509 -req -in srv.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
            "-extfile other_san.cnf -out wronghost.pem");
  }
  ~Pki() { fs::remove_all(dir_); }
  bool Ok() const { return ok_; }
  std::string Path(const char* name) const { return (dir_ / name).string(); }

 private:
  fs::path dir_;
  bool ok_ = false;
};

// A one-connection TLS WebSocket server: handshake, 101, one text frame, then it waits for
// the client to go. With `silent` it accepts TCP and never speaks.
class TlsServer {
 public:
  // Port 0 lets the kernel choose a free port, which getsockname then reads back. The socket is
  // listening before the constructor returns, so a client may dial at once and waits in the
  // backlog until Serve accepts it.
  TlsServer(const std::string& cert, const std::string& key, bool silent = false) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 4);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ctx_ = SSL_CTX_new(TLS_server_method());
    SSL_CTX_use_certificate_file(ctx_, cert.c_str(), SSL_FILETYPE_PEM);
    SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM);
    // Started last, because Serve uses the listening socket and the TLS context as soon as it
    // runs.
    thread_ = std::thread([this, silent] { Serve(silent); });
  }
  ~TlsServer() {
    // The thread must be told to stop and joined before the socket is closed and the context
    // freed, since Serve may use both until it returns.
    stop_ = true;
    thread_.join();
    ::close(listen_);
    SSL_CTX_free(ctx_);
  }
  int Port() const { return port_; }

 private:
  void Serve(bool silent) {
    pollfd p{listen_, POLLIN, 0};
    // Poll returns 0 after 50ms without a client, so the stop flag is looked at again and a server
    // nobody dials can still be shut down.
    while (!stop_ && ::poll(&p, 1, 50) == 0) {
    }
    if (stop_) return;
    const int fd = ::accept(listen_, nullptr, nullptr);
    // TCP is accepted here, so the client gets past its connect and then stalls in the TLS
    // handshake.
    if (silent) {
      while (!stop_) std::this_thread::sleep_for(10ms);
      ::close(fd);
      return;
    }
    SSL* ssl = SSL_new(ctx_);
    SSL_set_fd(ssl, fd);
    // A client that rejects the certificate can make this fail. The server then skips the exchange
    // and just releases the connection.
    if (SSL_accept(ssl) == 1) {
      // Read one byte at a time up to the blank line, so nothing the client sends after its
      // request is swallowed here.
      std::string req;
      char c;
      while (req.find("\r\n\r\n") == std::string::npos && SSL_read(ssl, &c, 1) == 1) req += c;
      // The 101 answer and the first frame go out in a single write. The client may thus receive
      // frame bytes along with the headers and has to keep them for its read loop.
      const std::string resp =
          "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: " + RawServer::AcceptFor(req) + "\r\n\r\n" +
          RawServer::Frame(0x81, "hello over tls");
      SSL_write(ssl, resp.data(), static_cast<int>(resp.size()));
      char buf[256];
      // Discards whatever the client sends until the read fails or the client closes.
      while (!stop_ && SSL_read(ssl, buf, sizeof buf) > 0) {
      }
    }
    SSL_free(ssl);
    ::close(fd);
  }

  int listen_ = -1;
  int port_ = 0;
  SSL_CTX* ctx_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// The certificates are made once for the suite, since each set takes several openssl runs. The
// client is made to trust the private authority through SSL_CERT_FILE, which OpenSSL consults for
// its default certificate file.
class TlsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { pki = new Pki(); }
  static void TearDownTestSuite() { delete pki; }
  void SetUp() override {
    ASSERT_TRUE(pki->Ok()) << "openssl could not make the test certificates";
    ::setenv("SSL_CERT_FILE", pki->Path("ca.pem").c_str(), 1);
  }
  // The variable belongs to the whole process, so it is removed to keep later tests from trusting
  // the private authority.
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }
  static Pki* pki;
};
Pki* TlsTest::pki = nullptr;

TEST_F(TlsTest, TrustedCertificateAccepted) {
  // A DNS name and an IP address are matched against different kinds of subjectAltName entry, so
  // both are tried. Each needs its own server, because one serves a single connection.
  for (const char* host : {"localhost", "127.0.0.1"}) {
    TlsServer srv(pki->Path("srv.pem"), pki->Path("srv.key"));
    auto conn = Conn::Dial("wss://" + std::string(host) + ":" + std::to_string(srv.Port()) + "/ws", {}, 5000ms);
    ASSERT_TRUE(conn) << host << ": " << conn.error().Text();
    MessageLog log;
    (*conn)->OnMessage([&](const std::string& m) { log.Add(m); });
    (*conn)->StartReadLoop();
    ASSERT_TRUE(log.WaitCount(1));
    EXPECT_EQ(log.Messages()[0], "hello over tls");
    EXPECT_TRUE((*conn)->SendText("and back"));
    EXPECT_TRUE((*conn)->Close(1000, ""));
  }
}

TEST_F(TlsTest, Refusals) {
  struct Case {
    const char* name;
    const char* cert;
    std::string host;
    const char* wantText;
  } cases[] = {
      {"unknown issuer", "untrusted.pem", "localhost",
       "tls: failed to verify certificate: unable to get local issuer certificate"},
      {"wrong host name", "wronghost.pem", "localhost", "tls: failed to verify certificate: hostname mismatch"},
  };
  for (const auto& c : cases) {
    // Each certificate is wrong in one respect only: untrusted.pem names the right host but has an
    // unknown issuer, while wronghost.pem has the trusted issuer but names other.example. The
    // expected text thus shows which check refused it.
    TlsServer srv(pki->Path(c.cert), pki->Path("srv.key"));
    auto conn = Conn::Dial("wss://" + c.host + ":" + std::to_string(srv.Port()) + "/", {}, 5000ms);
    ASSERT_FALSE(conn) << c.name;
    EXPECT_EQ(conn.error().Text(), c.wantText) << c.name;
  }
}

TEST_F(TlsTest, HandshakeHonoursTheTimeout) {
  TlsServer srv(pki->Path("srv.pem"), pki->Path("srv.key"), /*silent=*/true);
  const auto start = std::chrono::steady_clock::now();
  auto conn = Conn::Dial("wss://localhost:" + std::to_string(srv.Port()) + "/", {}, 300ms);
  ASSERT_FALSE(conn);
  // The "tls: handshake" prefix shows that the time ran out in the TLS stage, before any upgrade
  // request was sent.
  EXPECT_EQ(conn.error().Text(), "tls: handshake: i/o timeout");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

}  // namespace
}  // namespace zu::ws
