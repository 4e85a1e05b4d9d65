#pragma once
// TLS over a connected socket: SNI, the chain checked against the system's roots and the
// certificate checked for the host. tls_posix.cc: OpenSSL loaded on first use, honouring
// SSL_CERT_FILE and SSL_CERT_DIR.

#include <memory>
#include <string>

#include "ws/socket.h"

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
  // The platform's TLS state for one connection.
  struct Session;

  TlsTransport(Socket socket, std::unique_ptr<Session> session);

  Socket socket_;
  std::unique_ptr<Session> session_;
};

}  // namespace zu::ws
