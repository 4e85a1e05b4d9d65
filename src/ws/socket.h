#pragma once
// A connected TCP socket with deadlines (non-blocking underneath) and the plain transport
// over it. socket_posix.cc: BSD sockets and poll(2); Windows sockets come in their own file.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "ws/transport.h"

namespace zu::ws {

// The one owner of a connected socket: closes it on destruction.
class Socket {
 public:
  // The platform's socket (a descriptor here, a SOCKET on Windows); kNoHandle is none.
  using NativeHandle = std::intptr_t;
  static constexpr NativeHandle kNoHandle = -1;

  explicit Socket(NativeHandle handle) : handle_(handle) {}
  ~Socket();
  Socket(Socket&& other) noexcept : handle_(other.handle_), shut_(other.shut_.load()) { other.handle_ = kNoHandle; }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  Socket& operator=(Socket&&) = delete;

  NativeHandle Native() const { return handle_; }
  // Waits until the socket is readable (or writable); kTimeout at the deadline.
  base::Status WaitReadable(Deadline deadline) const;
  base::Status WaitWritable(Deadline deadline) const;
  // Shuts the socket down both ways, once; the second call fails with kClosedConnection.
  base::Status Shutdown();
  bool IsShut() const { return shut_.load(); }

 private:
  NativeHandle handle_;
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
