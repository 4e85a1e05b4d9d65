#include <winsock2.h>
// After winsock2.h, which must come before windows.h.
#include <windows.h>

#include <algorithm>

#include "support/raw_socket.h"
#include "ws/winsock_windows.h"

namespace zu::testsupport {

SocketHandle ListenLoopback(int& port) {
  if (!ws::WinsockReady()) return kNoSocket;
  const SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return kNoSocket;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(s, 16) != 0) {
    ::closesocket(s);
    return kNoSocket;
  }
  int len = sizeof addr;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return static_cast<SocketHandle>(s);
}

SocketHandle AcceptOne(SocketHandle listener) {
  const SOCKET s = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return kNoSocket;
  // Wine keeps a shut client's receive side open, so a large send to a client that stopped
  // reading would wait for ever where Linux fails it; a test then goes on after a second.
  const DWORD sendTimeoutMs = 1000;
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&sendTimeoutMs), sizeof sendTimeoutMs);
  return static_cast<SocketHandle>(s);
}

void CloseSocket(SocketHandle s) {
  if (s == kNoSocket) return;
  // A recv blocked on another thread ends on a shutdown; under Wine a close alone leaves it.
  ::shutdown(static_cast<SOCKET>(s), SD_BOTH);
  ::closesocket(static_cast<SOCKET>(s));
}

bool WaitReadable(SocketHandle s, std::chrono::milliseconds timeout) {
  WSAPOLLFD p{static_cast<SOCKET>(s), POLLRDNORM, 0};
  return ::WSAPoll(&p, 1, static_cast<INT>(timeout.count())) > 0;
}

long RecvSome(SocketHandle s, char* buf, size_t n) {
  return ::recv(static_cast<SOCKET>(s), buf, static_cast<int>(std::min<size_t>(n, INT32_MAX)), 0);
}

long SendSome(SocketHandle s, const char* buf, size_t n) {
  return ::send(static_cast<SOCKET>(s), buf, static_cast<int>(std::min<size_t>(n, INT32_MAX)), 0);
}

}  // namespace zu::testsupport
