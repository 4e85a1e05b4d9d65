#pragma once
// A connected TCP socket (non-blocking underneath) and the plain transport over it.

#include <atomic>
#include <memory>
#include <string>

#include "ws/transport.h"

namespace zu::ws {

class Socket {
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket();
  Socket(Socket&& other) noexcept : fd_(other.fd_), shut_(other.shut_.load()) { other.fd_ = -1; }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket& operator=(Socket&&) = delete;

  int Fd() const { return fd_; }
  // Waits until the socket is readable (or writable); false on timeout.
  base::Status WaitReadable(Deadline deadline) const;
  base::Status WaitWritable(Deadline deadline) const;
  // shutdown(2) both ways, once; the second call fails with kClosedConnection.
  base::Status Shutdown();
  bool IsShut() const { return shut_.load(); }

 private:
  int fd_;
  std::atomic<bool> shut_{false};
};

// Resolves `host` and connects to `port`, trying each address until `deadline`. Errors read
// "dial tcp host:port: <cause>".
base::Result<Socket> ConnectTcp(const std::string& host, const std::string& port, Deadline deadline);

class TcpTransport : public Transport {
 public:
  explicit TcpTransport(Socket socket) : socket_(std::move(socket)) {}
  base::Result<size_t> Read(char* buf, size_t n, Deadline deadline) override;
  base::Status Write(std::string_view data, Deadline deadline) override;
  base::Status Close() override { return socket_.Shutdown(); }

 private:
  Socket socket_;
};

}  // namespace zu::ws
