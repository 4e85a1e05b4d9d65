/*
 * Plays the server side of a WebSocket by hand, with one listening socket on the loopback address
 * and at most one accepted connection. A test accepts, reads the request and sends the upgrade, or
 * has AcceptUpgrade do all three, and then exchanges raw bytes or frames. Frame only builds bytes;
 * Send puts them on the wire. Reading calls wait against a timeout and report failure through an
 * empty or partial result instead of throwing.
 */
#include "support/raw_server.h"

#include <stdexcept>

#include "base/crypto.h"
#include "support/raw_socket.h"

namespace zu::testsupport {

RawServer::RawServer() {
  listenFd_ = ListenLoopback(port_);
  if (listenFd_ == kNoSocket) throw std::runtime_error("listen on 127.0.0.1");
}

RawServer::~RawServer() {
  CloseConnection();
  CloseSocket(listenFd_);
}

std::string RawServer::Url(std::string_view path) const {
  return "ws://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

bool RawServer::Accept(Ms timeout) {
  // The previous connection is dropped first, even when no new client arrives in time.
  CloseConnection();
  if (!WaitReadable(listenFd_, timeout)) return false;
  connFd_ = AcceptOne(listenFd_);
  return connFd_ != kNoSocket;
}

void RawServer::CloseConnection() {
  CloseSocket(connFd_);
  // The system may hand the closed number to another socket, so it must not be kept and closed
  // again.
  connFd_ = kNoSocket;
}

std::string RawServer::ReadRequest(Ms timeout) {
  std::string req;
  // The deadline is fixed once, so a client that sends slowly cannot stretch the wait.
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (req.find("\r\n\r\n") == std::string::npos) {
    const auto left = std::chrono::duration_cast<Ms>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(connFd_, left)) return "";
    char c;
    // One byte at a time: nothing past the request is taken from the socket.
    if (RecvSome(connFd_, &c, 1) != 1) return "";
    req += c;
  }
  return req;
}

std::string RawServer::AcceptFor(std::string_view request) {
  const std::string_view name = "Sec-WebSocket-Key: ";
  const size_t at = request.find(name);
  if (at == std::string_view::npos) return "";
  const size_t start = at + name.size();
  const std::string key(request.substr(start, request.find("\r\n", start) - start));
  // The fixed text comes from the WebSocket standard and is joined to the key as sent, without
  // decoding it. The raw 20-byte digest is encoded, not its hex form, which gives 28 characters.
  const auto digest = base::Sha1(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
  return base::Base64Encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

void RawServer::SendUpgrade(std::string_view request, std::string_view extra) {
  std::string resp =
      "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: " +
      AcceptFor(request) + "\r\n\r\n";
  // Bytes in extra go out directly behind the headers, so the client may receive its first frame
  // data in the same read as the response.
  resp += extra;
  Send(resp);
}

std::string RawServer::AcceptUpgrade(Ms timeout) {
  if (!Accept(timeout)) return "";
  std::string req = ReadRequest(timeout);
  if (!req.empty()) SendUpgrade(req);
  return req;
}

void RawServer::Send(std::string_view bytes) {
  // A socket may take only part of the data, so the loop goes on with the rest. On an error it
  // stops silently, and the caller is not told.
  while (!bytes.empty()) {
    const long n = SendSome(connFd_, bytes.data(), bytes.size());
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::optional<std::string> RawServer::ReadExactly(size_t n, Ms timeout) {
  // With n equal to 0 the loop is skipped and an empty string is returned without touching the
  // socket, as for a frame with no payload.
  std::string out(n, '\0');
  size_t have = 0;
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (have < n) {
    const auto left = std::chrono::duration_cast<Ms>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(connFd_, left)) return std::nullopt;
    const long r = RecvSome(connFd_, out.data() + have, n - have);
    if (r <= 0) return std::nullopt;
    have += static_cast<size_t>(r);
  }
  return out;
}

// Returns what has arrived both when the peer closes and when time runs out; WaitPeerClosed is the
// call that tells the two apart.
std::string RawServer::ReadUntilClosed(Ms timeout) {
  std::string out;
  const auto end = std::chrono::steady_clock::now() + timeout;
  char buf[65536];
  while (true) {
    const auto left = std::chrono::duration_cast<Ms>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(connFd_, left)) return out;
    const long r = RecvSome(connFd_, buf, sizeof buf);
    if (r <= 0) return out;
    out.append(buf, static_cast<size_t>(r));
  }
}

bool RawServer::WaitPeerClosed(Ms timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  char buf[4096];
  while (true) {
    const auto left = std::chrono::duration_cast<Ms>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !WaitReadable(connFd_, left)) return false;
    const long r = RecvSome(connFd_, buf, sizeof buf);
    // Data read before this is discarded. An error such as a reset counts as closed, just like an
    // orderly end.
    if (r <= 0) return true;
  }
}

// The timeout applies afresh to each part (head, extended length, mask key, payload), so one call
// can take up to four times as long.
std::optional<ClientFrame> RawServer::ReadFrame(Ms timeout) {
  auto head = ReadExactly(2, timeout);
  if (!head) return std::nullopt;
  ClientFrame f;
  const auto b0 = static_cast<uint8_t>((*head)[0]);
  const auto b1 = static_cast<uint8_t>((*head)[1]);
  f.firstByte = b0;
  f.secondByte = b1;
  f.fin = (b0 & 0x80) != 0;
  f.opcode = b0 & 0x0F;
  f.masked = (b1 & 0x80) != 0;
  uint64_t len = b1 & 0x7F;
  // 126 and 127 are not lengths but announce 2 or 8 further bytes, high byte first: 0x01 0x00
  // gives 256.
  if (len == 126 || len == 127) {
    auto ext = ReadExactly(len == 126 ? 2 : 8, timeout);
    if (!ext) return std::nullopt;
    len = 0;
    for (char c : *ext) len = (len << 8) | static_cast<uint8_t>(c);
  }
  std::string key;
  if (f.masked) {
    auto k = ReadExactly(4, timeout);
    if (!k) return std::nullopt;
    key = *k;
  }
  auto payload = ReadExactly(static_cast<size_t>(len), timeout);
  if (!payload) return std::nullopt;
  if (f.masked) {
    // XOR with the same repeating 4-byte key undoes the client's masking.
    for (size_t i = 0; i < payload->size(); ++i) (*payload)[i] = static_cast<char>((*payload)[i] ^ key[i % 4]);
  }
  f.payload = std::move(*payload);
  return f;
}

// The first byte is used as given, so unusual flags and opcodes can be built. maskKey is null for
// an unmasked frame, or else must point to 4 bytes.
std::string RawServer::Frame(uint8_t firstByte, std::string_view payload, const uint8_t* maskKey) {
  std::string out;
  out.push_back(static_cast<char>(firstByte));
  const uint8_t maskBit = maskKey != nullptr ? 0x80 : 0;
  const size_t n = payload.size();
  // The shortest length form is chosen: 125 fits in the second byte, while 300 is written as 126,
  // 0x01, 0x2C.
  if (n <= 125) {
    out.push_back(static_cast<char>(maskBit | n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(maskBit | 126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n));
  } else {
    out.push_back(static_cast<char>(maskBit | 127));
    // Eight length bytes, the highest first; the cast to char keeps the low 8 bits of each shift.
    for (int s = 56; s >= 0; s -= 8) out.push_back(static_cast<char>(uint64_t{n} >> s));
  }
  if (maskKey == nullptr) {
    out.append(payload);
  } else {
    out.append(reinterpret_cast<const char*>(maskKey), 4);
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<char>(payload[i] ^ maskKey[i % 4]));
  }
  return out;
}

}  // namespace zu::testsupport
