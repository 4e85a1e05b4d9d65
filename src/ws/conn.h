#pragma once
// One client WebSocket connection (RFC 6455, client side, text messages): dialled over TCP
// or TLS, read by one thread of its own, written frame by frame under a write lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

namespace zu::ws {

class BufferedReader;
class Transport;

// The server's refusal of the upgrade: the typed part of the error Dial returns on any
// answer but 101.
struct HandshakeError {
  int statusCode = 0;      // second field of the status line, 0 when absent or not a number
  std::string statusLine;  // trimmed
  std::string body;        // at most 4096 bytes after the header block, trimmed
  // "websocket handshake rejected (<status line>: <body>)".
  std::string Text() const;
};

class Conn : public std::enable_shared_from_this<Conn> {
 public:
  // Connects and performs the upgrade; `timeout` <= 0 means 10 seconds. The read thread is
  // not started.
  static base::Result<std::shared_ptr<Conn>> Dial(std::string_view url,
                                                  const std::vector<std::pair<std::string, std::string>>& headers,
                                                  std::chrono::milliseconds timeout);

  // Handlers run on the read thread, in registration order, on a snapshot of the list.
  void OnMessage(std::function<void(const std::string&)> handler);
  // Runs once, on whichever thread tears the connection down.
  void OnClose(std::function<void()> handler);
  // Starts the read thread (once, and not after the teardown); it holds a reference to the
  // connection until it ends, so drop your last reference only after Close or once Done has fired.
  void StartReadLoop();

  base::Status SendText(std::string_view text);
  // Compact JSON without HTML escaping, sent as one text message.
  base::Status SendJson(const base::OrderedJson& value);
  // Sends a close frame and tears down; only the first call does anything.
  base::Status Close(uint16_t code, std::string_view reason);
  // Fires when the teardown has run, before the close handlers: the connection is closed.
  const base::Signal& Closed() const { return closeCh_; }
  // Fires once the teardown and its close handlers have run and every thread the connection
  // started has let go of it: whoever waited for it can drop the connection, and the last
  // reference dropped then joins what is left of those threads.
  const base::Signal& Done() const;
  bool IsOpen() const { return !closed_.load(); }
  // The code of the close frame the server sent: 1005 when it carried none, 0 when the
  // connection ended without one (cut, reset, our own close). Read it once Done has fired;
  // callers tell a server that said goodbye from one that went away with it.
  uint16_t PeerCloseCode() const { return peerCloseCode_.load(); }
  // Sends an empty ping frame.
  base::Status Ping();

  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Only Dial and tests build connections; the key keeps the constructor usable by make_shared.
  struct Key {
    explicit Key() = default;
  };
  Conn(Key, std::unique_ptr<Transport> transport, std::unique_ptr<BufferedReader> reader, bool isClient);

 private:
  void ReadLoop();
  void DispatchMessage(const std::string& text);
  void TriggerClose();
  base::Status WriteFrame(uint8_t opcode, std::string_view payload);
  base::Status WriteRawFrame(uint8_t opcode, std::string_view payload, bool teardownOnError);
  void StartTeardownThread();

  struct Lifetime;

  std::unique_ptr<Transport> transport_;
  std::unique_ptr<BufferedReader> reader_;
  const bool isClient_;
  std::mutex writeMu_;
  std::atomic<bool> closed_{false};
  std::atomic<bool> tornDown_{false};  // the run-once guard of the teardown
  std::atomic<uint16_t> peerCloseCode_{0};
  base::Signal closeCh_;
  std::vector<std::function<void(const std::string&)>> msgHandlers_;
  std::vector<std::function<void()>> closeHandlers_;
  mutable std::shared_mutex handlerMu_;
  // Shared with the connection's threads, which fire Done from it after letting go of the
  // connection itself.
  const std::shared_ptr<Lifetime> lifetime_;
  // The read thread and the teardown thread of a failed write; see ~Conn for who joins.
  std::mutex threadMu_;
  std::thread readThread_;
  std::thread teardownThread_;
};

}  // namespace zu::ws
