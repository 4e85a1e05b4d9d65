/*
 * Runs a WebSocket server for one test. An accept thread answers the upgrades one at a time and
 * gives each accepted connection its own reader thread, which decodes frames into lists guarded by
 * `mu_` and wakes the Wait methods through `cv_`. A connection's number is its place in the order
 * of accepted upgrades. It stays valid after the connection ends, because entries are kept until
 * the destructor. Sending happens on the calling thread, under a separate write lock.
 */
#pragma once
// A small WebSocket server on 127.0.0.1 that plays the gateway's side of the runner
// connection: it records each upgrade request, hands over what the runner sends, sends what
// the test tells it to, and can drop a connection or stop listening, all on cue.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/crypto.h"
#include "base/strings.h"

namespace zu::runner::testing {

class MiniGateway {
 public:
  using Clock = std::chrono::steady_clock;

  struct Upgrade {
    std::string target;                          // request target: path and query
    std::map<std::string, std::string> headers;  // names in lower case
    // Taken when the request's blank line has been read, before the answer goes out, so tests can
    // time a reconnect with it.
    Clock::time_point at;
  };
  struct Message {
    size_t conn;
    std::string text;
  };
  // A close frame without a status code is kept as code 0 with an empty reason, so it still
  // differs from no close frame at all.
  struct CloseFrame {
    uint16_t code;
    std::string reason;
  };

  MiniGateway() {
    listenFd_ = socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port, so parallel test runs do not collide; `getsockname`
    // below reads back which one it was.
    addr.sin_port = 0;
    if (bind(listenFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(listenFd_, 16) != 0) {
      ADD_FAILURE() << "mini gateway cannot listen";
      return;
    }
    socklen_t len = sizeof addr;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
  }

  // The order matters. Joining the accept thread first means `conns_` can no longer grow, and the
  // shutdowns then wake readers blocked in `recv`. The descriptors are closed only after the
  // readers have ended, so none of them can read from a number the system has since reused.
  ~MiniGateway() {
    StopListening();
    std::vector<std::thread> readers;
    {
      std::lock_guard lock(mu_);
      for (auto& c : conns_) shutdown(c->fd, SHUT_RDWR);
      for (auto& c : conns_) readers.push_back(std::move(c->reader));
    }
    // Joined without `mu_`, since a reader takes that lock to mark its connection as ended and
    // would otherwise deadlock with this loop.
    for (auto& t : readers) {
      if (t.joinable()) t.join();
    }
    std::lock_guard lock(mu_);
    for (auto& c : conns_) close(c->fd);
  }

  int Port() const { return port_; }
  std::string Url() const { return "ws://127.0.0.1:" + std::to_string(port_); }

  // Refuses every further connection (the port is closed).
  void StopListening() {
    std::lock_guard lock(listenMu_);
    // Makes a second call do nothing, as when a test has stopped listening and the destructor does
    // so again.
    if (listenFd_ < 0) return;
    // Wakes the accept thread out of its blocking `accept`. The thread is joined before the close
    // because it keeps reading `listenFd_`.
    shutdown(listenFd_, SHUT_RDWR);
    if (acceptThread_.joinable()) acceptThread_.join();
    close(listenFd_);
    listenFd_ = -1;
  }

  // Counts every connection accepted so far, dropped ones included: after one drop and one
  // reconnect the count is 2.
  bool WaitUpgrades(size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return conns_.size() >= n; });
  }
  size_t Upgrades() const {
    std::lock_guard lock(mu_);
    return conns_.size();
  }
  Upgrade UpgradeOf(size_t conn) const {
    std::lock_guard lock(mu_);
    return conns_.at(conn)->upgrade;
  }

  // Sends one unmasked text frame on connection `conn`.
  void Send(size_t conn, const std::string& text) {
    std::string frame;
    // Final-fragment bit (0x80) plus the text opcode (0x1).
    frame += static_cast<char>(0x81);
    // The length takes one of three forms. 5 bytes are written as 5; 300 bytes as 126 followed by
    // 0x01 0x2C; anything above 65535 as 127 followed by eight bytes, highest first.
    if (text.size() < 126) {
      frame += static_cast<char>(text.size());
    } else if (text.size() <= 0xFFFF) {
      frame += static_cast<char>(126);
      frame += static_cast<char>(text.size() >> 8);
      frame += static_cast<char>(text.size() & 0xFF);
    } else {
      frame += static_cast<char>(127);
      for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((text.size() >> shift) & 0xFF);
    }
    frame += text;
    int fd;
    {
      // `mu_` covers only the lookup, so a slow write does not hold up the readers. `writeMu_`
      // then keeps frames from different threads from mixing.
      std::lock_guard lock(mu_);
      fd = conns_.at(conn)->fd;
    }
    std::lock_guard writeLock(writeMu_);
    WriteAll(fd, frame);
  }

  // Ends connection `conn` without a close frame, as a crashed or restarted gateway would.
  void Drop(size_t conn) {
    std::lock_guard lock(mu_);
    // Shut down but not closed: the reader still uses the descriptor, and the destructor closes it
    // later.
    shutdown(conns_.at(conn)->fd, SHUT_RDWR);
  }

  // Waits until `n` messages have arrived, on all connections together.
  bool WaitMessages(size_t n, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return messages_.size() >= n; });
  }
  std::vector<Message> Messages() const {
    std::lock_guard lock(mu_);
    return messages_;
  }

  // The close frame the runner sent on `conn`, once it has arrived.
  std::optional<CloseFrame> WaitClose(size_t conn, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return conns_.size() > conn && conns_[conn]->close.has_value(); });
    // After a timeout the connection may not exist yet, so this check comes before the index is
    // used. An existing connection without a close frame gives an empty optional too.
    if (conns_.size() <= conn) return std::nullopt;
    return conns_[conn]->close;
  }
  // Whether the runner's side of `conn` has ended (close frame or end of stream).
  bool WaitEnded(size_t conn, std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return conns_.size() > conn && conns_[conn]->ended; });
  }

 private:
  struct Connection {
    int fd = -1;
    Upgrade upgrade;
    std::optional<CloseFrame> close;
    bool ended = false;
    std::thread reader;
  };

  static bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
      // `send` may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed peer into an error instead of a SIGPIPE that would end the test process.
      const ssize_t n = ::send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
  static bool ReadExactly(int fd, std::string& out, size_t n) {
    out.resize(n);
    size_t done = 0;
    while (done < n) {
      const ssize_t got = ::recv(fd, out.data() + done, n - done, 0);
      // End of stream and errors both give false, and `out` may then be only partly filled.
      if (got <= 0) return false;
      done += static_cast<size_t>(got);
    }
    return true;
  }

  void AcceptLoop() {
    while (true) {
      const int fd = accept(listenFd_, nullptr, nullptr);
      if (fd < 0) return;  // the listener was shut down
      std::optional<Upgrade> upgrade = ReadUpgrade(fd);
      if (!upgrade) {
        close(fd);
        continue;
      }
      // Held from before the reader starts until its entry is in `conns_`. The reader needs this
      // lock before it uses `conns_[index]`, so it cannot get there too early.
      std::lock_guard lock(mu_);
      auto conn = std::make_unique<Connection>();
      conn->fd = fd;
      conn->upgrade = std::move(*upgrade);
      const size_t index = conns_.size();
      conn->reader = std::thread([this, fd, index] { ReadLoop(fd, index); });
      conns_.push_back(std::move(conn));
      cv_.notify_all();
    }
  }

  std::optional<Upgrade> ReadUpgrade(int fd) {
    std::string request;
    char c;
    while (request.find("\r\n\r\n") == std::string::npos) {
      // Read byte by byte so that nothing past the blank line is consumed; those bytes would be
      // the first frame, which belongs to `ReadLoop`.
      if (::recv(fd, &c, 1, 0) != 1) return std::nullopt;
      request += c;
    }
    Upgrade up;
    up.at = Clock::now();
    auto lines = base::Split(request, "\r\n");
    auto first = base::Split(lines.at(0), " ");
    if (first.size() < 2) return std::nullopt;
    up.target = first[1];
    for (size_t i = 1; i < lines.size(); ++i) {
      const size_t colon = lines[i].find(':');
      if (colon == std::string::npos) continue;
      up.headers[base::ToLower(lines[i].substr(0, colon))] = std::string(base::TrimSpace(lines[i].substr(colon + 1)));
    }
    // The accept value the WebSocket standard asks for: SHA-1 over the key and a fixed GUID, in
    // Base64. The client uses it to check that the answer belongs to its request.
    const auto digest = base::Sha1(up.headers["sec-websocket-key"] + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    const std::string accept =
        base::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
    if (!WriteAll(fd,
                  "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  "Sec-WebSocket-Accept: " +
                      accept + "\r\n\r\n")) {
      return std::nullopt;
    }
    return up;
  }

  void ReadLoop(int fd, size_t index) {
    std::string head, ext, mask, payload;
    while (ReadExactly(fd, head, 2)) {
      const int opcode = static_cast<unsigned char>(head[0]) & 0x0F;
      const bool masked = (static_cast<unsigned char>(head[1]) & 0x80) != 0;
      uint64_t len = static_cast<unsigned char>(head[1]) & 0x7F;
      if (len == 126 || len == 127) {
        if (!ReadExactly(fd, ext, len == 126 ? 2 : 8)) break;
        len = 0;
        // Big-endian: 0x01 0x2C gives (1 << 8) | 0x2C = 300.
        for (char b : ext) len = (len << 8) | static_cast<unsigned char>(b);
      }
      if (masked && !ReadExactly(fd, mask, 4)) break;
      if (!ReadExactly(fd, payload, len)) break;
      if (masked) {
        // Clients mask their payload with four repeating key bytes; XOR with the same bytes
        // restores it.
        for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i % 4]);
      }
      std::lock_guard lock(mu_);
      if (opcode == 0x1) {
        messages_.push_back({index, payload});
      } else if (opcode == 0x8) {
        CloseFrame frame{0, ""};
        if (payload.size() >= 2) {
          // The first two bytes are the code, high byte first: 0x03 0xE8 gives 1000. The rest is
          // the reason.
          frame.code = static_cast<uint16_t>((static_cast<unsigned char>(payload[0]) << 8) |
                                             static_cast<unsigned char>(payload[1]));
          frame.reason = payload.substr(2);
        }
        conns_[index]->close = frame;
        cv_.notify_all();
        // Leaving the loop body releases `lock`, so the lock taken after the loop does not block
        // on this thread's own hold.
        break;
      }
      cv_.notify_all();
    }
    std::lock_guard lock(mu_);
    conns_[index]->ended = true;
    cv_.notify_all();
  }

  int port_ = 0;
  std::mutex listenMu_;
  int listenFd_ = -1;
  std::thread acceptThread_;
  std::mutex writeMu_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  // Append-only until destruction, which is what keeps connection numbers stable.
  std::vector<std::unique_ptr<Connection>> conns_;
  std::vector<Message> messages_;
};

}  // namespace zu::runner::testing
