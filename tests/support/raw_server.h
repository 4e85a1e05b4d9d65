#pragma once
// A TCP server on 127.0.0.1 whose every byte is under the test's control: it accepts one
// connection at a time and reads and writes raw bytes, so tests can speak broken protocol.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "support/raw_socket.h"

namespace zu::testsupport {

// One frame as the client sent it, unmasked.
struct ClientFrame {
  uint8_t firstByte = 0;   // as sent: FIN, RSV, opcode
  uint8_t secondByte = 0;  // as sent: MASK and the 7-bit length field
  bool fin = false;
  uint8_t opcode = 0;
  bool masked = false;
  std::string payload;
};

class RawServer {
 public:
  using Ms = std::chrono::milliseconds;

  RawServer();  // listens on 127.0.0.1, port chosen by the system
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int Port() const { return port_; }
  // The accepted connection's socket, for socket options a test needs (kNoSocket when none).
  SocketHandle ConnectionFd() const { return connFd_; }
  // "ws://127.0.0.1:<port>" + path.
  std::string Url(std::string_view path = "/") const;

  // Waits for the next connection; false on timeout. A previous connection is closed.
  bool Accept(Ms timeout = Ms(5000));
  // Reads up to and including the blank line that ends an HTTP request ("" on failure).
  std::string ReadRequest(Ms timeout = Ms(5000));
  // Answers a request with 101 and the right Sec-WebSocket-Accept; `extra` is sent right
  // behind the header block in the same write.
  void SendUpgrade(std::string_view request, std::string_view extra = "");
  // Accept + ReadRequest + SendUpgrade; returns the request.
  std::string AcceptUpgrade(Ms timeout = Ms(5000));

  void Send(std::string_view bytes);
  // Exactly n bytes, or nullopt on timeout or end of stream.
  std::optional<std::string> ReadExactly(size_t n, Ms timeout = Ms(5000));
  // Everything until the client closes, at most `timeout` long.
  std::string ReadUntilClosed(Ms timeout = Ms(5000));
  std::optional<ClientFrame> ReadFrame(Ms timeout = Ms(5000));
  // True when the client has closed its side (end of stream) within `timeout`.
  bool WaitPeerClosed(Ms timeout = Ms(5000));
  // Closes the accepted connection (the listening socket stays).
  void CloseConnection();

  // A server frame; mask key optional (servers normally send unmasked).
  static std::string Frame(uint8_t firstByte, std::string_view payload, const uint8_t* maskKey = nullptr);
  static std::string AcceptFor(std::string_view request);

 private:
  SocketHandle listenFd_ = kNoSocket;
  SocketHandle connFd_ = kNoSocket;
  int port_ = 0;
};

}  // namespace zu::testsupport
