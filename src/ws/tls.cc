/*
 * Runs a TLS client over a connected socket with OpenSSL. Handshake builds a context and a
 * connection, puts a custom socket BIO under them, sets the name or address the certificate must
 * match, and drives SSL_connect until it succeeds, fails or runs out of time. Read and Write
 * follow the same pattern: one non-blocking OpenSSL call, then a wait in the direction OpenSSL
 * asked for, then another try. The lock is held for the OpenSSL call and its error lookup but not
 * for the wait, so reading and writing can go on from two threads.
 */
#include "ws/tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/fs.h"

namespace zu::ws {
namespace {

// A socket BIO that writes with MSG_NOSIGNAL: OpenSSL's own uses write(2), which raises
// SIGPIPE when the peer has gone.
int bioWrite(BIO* b, const char* data, int len) {
  // A retry flag left from an earlier call would make OpenSSL take a hard failure for a call worth
  // repeating.
  BIO_clear_retry_flags(b);
  const ssize_t r = ::send(BIO_get_fd(b, nullptr), data, static_cast<size_t>(len), MSG_DONTWAIT | MSG_NOSIGNAL);
  // EINTR is treated like a full socket buffer: OpenSSL reports that it wants to write, and the
  // caller waits and tries again.
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_write(b);
  return static_cast<int>(r);
}

int bioRead(BIO* b, char* data, int len) {
  BIO_clear_retry_flags(b);
  const ssize_t r = ::recv(BIO_get_fd(b, nullptr), data, static_cast<size_t>(len), MSG_DONTWAIT);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) BIO_set_retry_read(b);
  return static_cast<int>(r);
}

// Built on first use and shared by later connections; initialisation of a local static is
// thread-safe, so two first dials do not race.
BIO_METHOD* socketMethod() {
  static BIO_METHOD* method = [] {
    // Start from the library's socket BIO for its control calls (fd get/set, flush).
    const BIO_METHOD* base = BIO_s_socket();
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "zu socket");
    BIO_meth_set_write(m, bioWrite);
    BIO_meth_set_read(m, bioRead);
    BIO_meth_set_ctrl(m, BIO_meth_get_ctrl(base));
    BIO_meth_set_create(m, BIO_meth_get_create(base));
    BIO_meth_set_destroy(m, BIO_meth_get_destroy(base));
    BIO_meth_set_puts(m, BIO_meth_get_puts(base));
    return m;
  }();
  return method;
}

std::string sslErrorText() {
  std::string text;
  // ERR_get_error removes the oldest entry each time, so the loop empties the thread's queue and
  // joins the texts with "; ".
  while (const unsigned long e = ERR_get_error()) {
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text.empty() ? "unknown error" : text;
}

bool isIPLiteral(const std::string& host) {
  // Sixteen bytes hold the longer of the two forms, IPv6. The parsed bytes are dropped; only
  // whether parsing worked matters.
  unsigned char buf[16];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

base::Result<std::unique_ptr<TlsTransport>> TlsTransport::Handshake(Socket socket, const std::string& host,
                                                                    Deadline deadline) {
  auto fail = [](const std::string& cause) { return base::Fail("tls: " + cause); };
  // The error queue belongs to the thread, so leftovers from other work would otherwise turn up in
  // this dial's messages.
  ERR_clear_error();
  // A fresh context per dial, so the roots named by SSL_CERT_FILE / SSL_CERT_DIR at dial
  // time are the ones in force.
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return fail(sslErrorText());
  // On a client this makes a chain that does not verify end the handshake.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
    SSL_CTX_free(ctx);
    return fail("loading trusted roots: " + sslErrorText());
  }
  SSL* ssl = SSL_new(ctx);
  if (ssl == nullptr) {
    SSL_CTX_free(ctx);
    return fail(sslErrorText());
  }
  // From here the transport owns both objects and its destructor frees them; the earlier returns
  // had to do so by hand.
  std::unique_ptr<TlsTransport> t(new TlsTransport(std::move(socket), ctx, ssl));
  // Partial writes let SSL_write return once a record is out, which the loop in Write counts on.
  // The other mode accepts a retry whose data sits at a different address.
  SSL_set_mode(ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);

  BIO* bio = BIO_new(socketMethod());
  if (bio == nullptr) return fail(sslErrorText());
  // BIO_NOCLOSE leaves the descriptor to the Socket; freeing the BIO must not close it as well.
  BIO_set_fd(bio, t->socket_.fd(), BIO_NOCLOSE);
  // One BIO serves both directions, and the connection now owns it.
  SSL_set_bio(ssl, bio, bio);

  if (isIPLiteral(host)) {
    // No SNI for addresses; the certificate must name the address itself.
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(ssl, host.c_str());
    SSL_set1_host(ssl, host.c_str());
  }

  while (true) {
    ERR_clear_error();
    const int r = SSL_connect(ssl);
    if (r == 1) return t;
    const int err = SSL_get_error(ssl, r);
    base::Status waited;
    if (err == SSL_ERROR_WANT_READ) {
      waited = t->socket_.WaitReadable(deadline);
    } else if (err == SSL_ERROR_WANT_WRITE) {
      waited = t->socket_.WaitWritable(deadline);
    } else {
      const long verify = SSL_get_verify_result(ssl);
      // Asked first because a certificate failure also shows up as a general TLS error, which
      // would hide the reason.
      if (verify != X509_V_OK) {
        return fail(std::string("failed to verify certificate: ") + X509_verify_cert_error_string(verify));
      }
      // An empty queue means the failure came from the socket: errno names it, or zero means the
      // peer hung up.
      if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
        return fail(errno != 0 ? "handshake: " + base::ErrnoText(errno) : "handshake: EOF");
      }
      return fail("handshake: " + sslErrorText());
    }
    if (!waited) return fail("handshake: " + waited.error().Text());
  }
}

TlsTransport::~TlsTransport() {
  SSL_free(ssl_);
  SSL_CTX_free(ctx_);
}

base::Result<size_t> TlsTransport::Read(char* buf, size_t n, Deadline deadline) {
  const int want = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
  while (true) {
    int r;
    int err;
    {
      std::lock_guard lock(sslMu_);
      ERR_clear_error();
      r = SSL_read(ssl_, buf, want);
      // Must stay under the same lock as the call it explains, since it reads the connection's
      // state and this thread's queue.
      err = r > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
      if (err != SSL_ERROR_NONE && err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) ERR_clear_error();
    }
    if (r > 0) return static_cast<size_t>(r);
    if (socket_.IsShut()) return base::Fail(base::Error::From(kClosedConnection));
    base::Status waited;
    if (err == SSL_ERROR_WANT_READ) {
      waited = socket_.WaitReadable(deadline);
    } else if (err == SSL_ERROR_WANT_WRITE) {
      // Reading can need a write first, for example to answer a protocol message.
      waited = socket_.WaitWritable(deadline);
    } else if (err == SSL_ERROR_ZERO_RETURN || err == SSL_ERROR_SYSCALL) {
      return base::Fail(base::Error::From(kEOF));
    } else {
      return base::Fail("read: tls error");
    }
    if (!waited) return base::Fail(waited.error());
  }
}

base::Status TlsTransport::Write(std::string_view data, Deadline deadline) {
  while (!data.empty()) {
    // SSL_write takes an int, so larger data goes out in pieces of at most 1 GiB.
    const int chunk = data.size() > (1u << 30) ? (1 << 30) : static_cast<int>(data.size());
    int r;
    int err;
    {
      std::lock_guard lock(sslMu_);
      ERR_clear_error();
      r = SSL_write(ssl_, data.data(), chunk);
      err = r > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
      if (err != SSL_ERROR_NONE && err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) ERR_clear_error();
    }
    if (r > 0) {
      data.remove_prefix(static_cast<size_t>(r));
      continue;
    }
    if (socket_.IsShut()) return base::Fail(base::Error::From(kClosedConnection));
    base::Status waited;
    if (err == SSL_ERROR_WANT_WRITE) {
      waited = socket_.WaitWritable(deadline);
    } else if (err == SSL_ERROR_WANT_READ) {
      waited = socket_.WaitReadable(deadline);
    } else {
      return base::Fail("write: tls error");
    }
    if (!waited) return base::Fail(waited.error());
  }
  return {};
}

}  // namespace zu::ws
