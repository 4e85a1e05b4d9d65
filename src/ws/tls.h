#pragma once
// TLS over a connected socket with OpenSSL: SNI, the chain checked against the system's
// roots (SSL_CERT_FILE / SSL_CERT_DIR honoured) and the certificate checked for the host.

#include <memory>
#include <mutex>
#include <string>

#include "ws/socket.h"

struct ssl_ctx_st;
struct ssl_st;

namespace zu::ws {

class TlsTransport : public Transport {
 public:
  // Runs the client handshake for `host` (a name or an IP literal, without brackets),
  // bounded by `deadline`. Errors read "tls: <cause>".
  static base::Result<std::unique_ptr<TlsTransport>> Handshake(Socket socket, const std::string& host,
                                                               Deadline deadline);
  ~TlsTransport() override;

  base::Result<size_t> Read(char* buf, size_t n, Deadline deadline) override;
  base::Status Write(std::string_view data, Deadline deadline) override;
  base::Status Close() override { return socket_.Shutdown(); }

 private:
  TlsTransport(Socket socket, ssl_ctx_st* ctx, ssl_st* ssl) : socket_(std::move(socket)), ctx_(ctx), ssl_(ssl) {}

  Socket socket_;
  ssl_ctx_st* ctx_;
  ssl_st* ssl_;
  // One SSL object may not be used by two threads at once; the read thread and a writer
  // take turns for each non-blocking call and wait for the socket without the lock.
  std::mutex sslMu_;
};

}  // namespace zu::ws
