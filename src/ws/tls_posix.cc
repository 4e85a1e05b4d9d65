/*
 * Implements TLS transport on POSIX systems through an OpenSSL library reached by a table of
 * function pointers. Handshake checks that the library loaded, prepares a context and connection
 * with peer verification, attaches a socket BIO and repeats SSL_connect until done or past the
 * deadline. Afterwards Read and Write each make one OpenSSL call under the session's mutex,
 * release it, and wait for the direction OpenSSL named before trying again. Closing only shuts the
 * socket down; the OpenSSL objects live until the transport is destroyed, so a thread still inside
 * Read finds them intact.
 */
#include <arpa/inet.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>

#include "base/fs.h"
#include "base/openssl_api_posix.h"
#include "ws/tls.h"

namespace zu::ws {

// Owns the context and the connection. TlsTransport declares it after the socket, so it is
// destroyed first, while the descriptor its BIO refers to is still open.
struct TlsTransport::Session {
  Session(SSL_CTX* c, SSL* s) : ctx(c), ssl(s) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  SSL_CTX* ctx;
  SSL* ssl;
  // One SSL object may not be used by two threads at once; the read thread and a writer
  // take turns for each non-blocking call and wait for the socket without the lock.
  std::mutex mu;
};

namespace {

// Every TLS call goes through the library loaded on first use; a transport exists only once
// Handshake has found it loaded.
const base::OpenSslApi& Ssl() { return base::OpenSsl(); }

// A socket BIO that writes with MSG_NOSIGNAL: OpenSSL's own uses write(2), which raises
// SIGPIPE when the peer has gone.
int BioFd(BIO* b) { return static_cast<int>(Ssl().BIO_ctrl(b, BIO_C_GET_FD, 0, nullptr)); }
// Run before each transfer: stale flags would turn a real socket error into an endless request to
// retry.
void ClearRetry(BIO* b) { Ssl().BIO_clear_flags(b, BIO_FLAGS_RWS | BIO_FLAGS_SHOULD_RETRY); }
// `direction` is BIO_FLAGS_READ or BIO_FLAGS_WRITE, and SSL_get_error turns it into WANT_READ or
// WANT_WRITE.
void SetRetry(BIO* b, int direction) { Ssl().BIO_set_flags(b, direction | BIO_FLAGS_SHOULD_RETRY); }

int BioWrite(BIO* b, const char* data, int len) {
  ClearRetry(b);
  const ssize_t r = ::send(BioFd(b), data, static_cast<size_t>(len), MSG_DONTWAIT | MSG_NOSIGNAL);
  // An interrupted call is marked for retry as well, so a signal does not break the connection.
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) SetRetry(b, BIO_FLAGS_WRITE);
  return static_cast<int>(r);
}

int BioRead(BIO* b, char* data, int len) {
  ClearRetry(b);
  const ssize_t r = ::recv(BioFd(b), data, static_cast<size_t>(len), MSG_DONTWAIT);
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) SetRetry(b, BIO_FLAGS_READ);
  return static_cast<int>(r);
}

// Made once, on the first handshake that gets this far, and reused by later ones. It needs the
// library loaded, which Handshake has checked by then.
BIO_METHOD* SocketMethod() {
  static BIO_METHOD* method = [] {
    const auto& api = Ssl();
    // Start from the library's socket BIO for its control calls (fd get/set, flush).
    const BIO_METHOD* base = api.BIO_s_socket();
    BIO_METHOD* m = api.BIO_meth_new(api.BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR, "zu socket");
    api.BIO_meth_set_write(m, BioWrite);
    api.BIO_meth_set_read(m, BioRead);
    api.BIO_meth_set_ctrl(m, api.BIO_meth_get_ctrl(base));
    api.BIO_meth_set_create(m, api.BIO_meth_get_create(base));
    api.BIO_meth_set_destroy(m, api.BIO_meth_get_destroy(base));
    api.BIO_meth_set_puts(m, api.BIO_meth_get_puts(base));
    return m;
  }();
  return method;
}

std::string SslErrorText() {
  std::string text;
  // Each call takes the oldest error off the thread's queue, so two queued errors read "first;
  // second" and none are left behind.
  while (const unsigned long e = Ssl().ERR_get_error()) {
    char buf[256];
    Ssl().ERR_error_string_n(e, buf, sizeof buf);
    if (!text.empty()) text += "; ";
    text += buf;
  }
  return text.empty() ? "unknown error" : text;
}

bool IsIpLiteral(const std::string& host) {
  // Large enough for IPv6; the parsed bytes themselves are not used. "::1" counts as a literal,
  // "localhost" does not.
  unsigned char buf[16];
  return ::inet_pton(AF_INET, host.c_str(), buf) == 1 || ::inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

}  // namespace

base::Result<std::unique_ptr<TlsTransport>> TlsTransport::Handshake(Socket socket, const std::string& host,
                                                                    Deadline deadline) {
  auto fail = [](const std::string& cause) { return base::Fail("tls: " + cause); };
  const auto& api = Ssl();
  // Has to come before any other use of the table, since its functions are there only when loading
  // worked.
  if (!api.ok) return fail("cannot load OpenSSL: " + api.loadError);
  api.ERR_clear_error();
  // A fresh context per dial, so the roots named by SSL_CERT_FILE / SSL_CERT_DIR at dial
  // time are the ones in force.
  SSL_CTX* ctx = api.SSL_CTX_new(api.TLS_client_method());
  if (ctx == nullptr) return fail(SslErrorText());
  // Makes the handshake itself fail when the server's chain does not verify.
  api.SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  if (api.SSL_CTX_set_default_verify_paths(ctx) != 1) {
    api.SSL_CTX_free(ctx);
    return fail("loading trusted roots: " + SslErrorText());
  }
  SSL* conn = api.SSL_new(ctx);
  if (conn == nullptr) {
    api.SSL_CTX_free(ctx);
    return fail(SslErrorText());
  }
  // Ownership passes to the session here, so the returns below need no cleanup, unlike those
  // above.
  std::unique_ptr<TlsTransport> t(new TlsTransport(std::move(socket), std::make_unique<Session>(ctx, conn)));
  // With partial writes SSL_write may report fewer bytes than given, and Write advances by that
  // count. A repeated write may also come from another buffer address.
  api.SSL_ctrl(conn, SSL_CTRL_MODE, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER, nullptr);

  BIO* bio = api.BIO_new(SocketMethod());
  if (bio == nullptr) return fail(SslErrorText());
  // The Socket remains the one that closes the descriptor, hence BIO_NOCLOSE.
  api.BIO_int_ctrl(bio, BIO_C_SET_FD, BIO_NOCLOSE, static_cast<int>(t->socket_.Native()));
  // The connection takes over the BIO, for reading and writing alike, and frees it in SSL_free.
  api.SSL_set_bio(conn, bio, bio);

  if (IsIpLiteral(host)) {
    // No SNI for addresses; the certificate must name the address itself.
    api.X509_VERIFY_PARAM_set1_ip_asc(api.SSL_get0_param(conn), host.c_str());
  } else {
    // The first call sends the name to the server, so it can pick a certificate; the second makes
    // verification compare the certificate with it.
    api.SSL_ctrl(conn, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(host.c_str()));
    api.SSL_set1_host(conn, host.c_str());
  }

  while (true) {
    // SSL_get_error also looks at the error queue, so an old entry could make a plain WANT_READ
    // look like a failure.
    api.ERR_clear_error();
    const int r = api.SSL_connect(conn);
    if (r == 1) return t;
    const int err = api.SSL_get_error(conn, r);
    base::Status waited;
    if (err == SSL_ERROR_WANT_READ) {
      waited = t->socket_.WaitReadable(deadline);
    } else if (err == SSL_ERROR_WANT_WRITE) {
      waited = t->socket_.WaitWritable(deadline);
    } else {
      // A rejected certificate gets its own message here; otherwise the user would see only the
      // general handshake error.
      const long verify = api.SSL_get_verify_result(conn);
      if (verify != X509_V_OK) {
        return fail(std::string("failed to verify certificate: ") + api.X509_verify_cert_error_string(verify));
      }
      // Nothing queued means the socket failed rather than the protocol. With errno at zero the
      // peer ended the connection.
      if (err == SSL_ERROR_SYSCALL && api.ERR_peek_error() == 0) {
        return fail(errno != 0 ? "handshake: " + base::ErrnoText(errno) : "handshake: EOF");
      }
      return fail("handshake: " + SslErrorText());
    }
    if (!waited) return fail("handshake: " + waited.error().Text());
  }
}

TlsTransport::TlsTransport(Socket socket, std::unique_ptr<Session> session)
    : socket_(std::move(socket)), session_(std::move(session)) {}

// Defined here because deleting a Session needs its full type, which the header only declares.
TlsTransport::~TlsTransport() = default;

TlsTransport::Session::~Session() {
  Ssl().SSL_free(ssl);
  Ssl().SSL_CTX_free(ctx);
}

base::Result<size_t> TlsTransport::Read(char* buf, size_t n, Deadline deadline) {
  // SSL_read takes an int length; a larger buffer is filled only up to 1 GiB and the caller sees
  // the short count.
  const int want = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
  while (true) {
    int r;
    int err;
    {
      // Covers SSL_read and SSL_get_error together, so a writer cannot change the connection's
      // state between them. The block ends before the wait, or an idle reader would keep writers
      // out.
      std::lock_guard lock(session_->mu);
      const auto& api = Ssl();
      api.ERR_clear_error();
      r = api.SSL_read(session_->ssl, buf, want);
      err = r > 0 ? SSL_ERROR_NONE : api.SSL_get_error(session_->ssl, r);
      // The failure is reported below in fixed words, so its details are dropped rather than left
      // for the thread's next OpenSSL call.
      if (err != SSL_ERROR_NONE && err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) api.ERR_clear_error();
    }
    if (r > 0) return static_cast<size_t>(r);
    // Checked before the wait: after a local Shutdown the cause is kClosedConnection, whatever
    // OpenSSL made of it.
    if (socket_.IsShut()) return base::Fail(base::Error::From(kClosedConnection));
    base::Status waited;
    if (err == SSL_ERROR_WANT_READ) {
      waited = socket_.WaitReadable(deadline);
    } else if (err == SSL_ERROR_WANT_WRITE) {
      waited = socket_.WaitWritable(deadline);
    } else if (err == SSL_ERROR_ZERO_RETURN || err == SSL_ERROR_SYSCALL) {
      return base::Fail(base::Error::From(kEof));
    } else {
      return base::Fail("read: tls error");
    }
    if (!waited) return base::Fail(waited.error());
  }
}

base::Status TlsTransport::Write(std::string_view data, Deadline deadline) {
  while (!data.empty()) {
    const int chunk = data.size() > (1u << 30) ? (1 << 30) : static_cast<int>(data.size());
    int r;
    int err;
    {
      std::lock_guard lock(session_->mu);
      const auto& api = Ssl();
      api.ERR_clear_error();
      r = api.SSL_write(session_->ssl, data.data(), chunk);
      err = r > 0 ? SSL_ERROR_NONE : api.SSL_get_error(session_->ssl, r);
      if (err != SSL_ERROR_NONE && err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) api.ERR_clear_error();
    }
    if (r > 0) {
      data.remove_prefix(static_cast<size_t>(r));
      continue;
    }
    if (socket_.IsShut()) return base::Fail(base::Error::From(kClosedConnection));
    base::Status waited;
    // The wait follows what OpenSSL asked for, not the direction of this method: a write may first
    // need incoming bytes.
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
