#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

#include "support/raw_socket.h"

namespace zu::testsupport {

SocketHandle ListenLoopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return kNoSocket;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return kNoSocket;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

SocketHandle AcceptOne(SocketHandle listener) {
  const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return kNoSocket;
  // A client that refused a frame stops reading but keeps its socket until the test lets it
  // go; whether a large send still fits the socket buffers depends on the machine's load, so
  // a send that makes no progress for five seconds gives up instead of waiting for ever.
  const timeval sendTimeout{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &sendTimeout, sizeof sendTimeout);
  return fd;
}

void CloseSocket(SocketHandle s) {
  if (s != kNoSocket) ::close(static_cast<int>(s));
}

bool WaitReadable(SocketHandle s, std::chrono::milliseconds timeout) {
  pollfd p{static_cast<int>(s), POLLIN, 0};
  while (true) {
    const int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
    if (r < 0 && errno == EINTR) continue;
    return r > 0;
  }
}

long RecvSome(SocketHandle s, char* buf, size_t n) {
  while (true) {
    const ssize_t r = ::recv(static_cast<int>(s), buf, n, 0);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

long SendSome(SocketHandle s, const char* buf, size_t n) {
  while (true) {
    const ssize_t r = ::send(static_cast<int>(s), buf, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

}  // namespace zu::testsupport
