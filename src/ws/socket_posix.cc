/*
 * Connects, waits on, reads and writes non-blocking TCP sockets through BSD calls, with a deadline
 * on the waits. ConnectTcp resolves the host and walks the address list until one connection
 * succeeds. TcpTransport then tries recv or send first and goes to poll when the kernel reports
 * that the call would block. Shutdown sets a flag before it shuts the descriptor down, so a reader
 * woken by it can tell a local close from the peer's end of stream.
 */
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/fs.h"
#include "ws/lookup.h"
#include "ws/socket.h"

namespace zu::ws {

namespace {

int Fd(Socket::NativeHandle handle) { return static_cast<int>(handle); }

// Milliseconds to wait for poll(2): -1 without a deadline, 0 once it has passed.
int PollTimeout(Deadline deadline) {
  if (!deadline) return -1;
  // Rounded up, so 0.3 ms left gives a wait of 1 ms rather than a spin of zero-length polls until
  // the deadline.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  // Capped to fit poll's int: a deadline 2,500,000 ms away is waited for in slices of 1,000,000,
  // and WaitFor loops between them.
  return left > 1000000 ? 1000000 : static_cast<int>(left);
}

base::Status WaitFor(int fd, short events, Deadline deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    const int timeout = PollTimeout(deadline);
    const int r = ::poll(&p, 1, timeout);
    // POLLERR and POLLHUP count as ready too; the call that follows the wait finds out what
    // happened.
    if (r > 0) return {};
    if (r == 0) {
      // A zero result may only be the end of a capped slice, so the clock decides.
      if (deadline && Clock::now() >= *deadline) return base::Fail(base::Error::From(kTimeout));
      continue;
    }
    if (errno == EINTR) continue;
    return base::Fail(base::ErrnoText(errno));
  }
}

}  // namespace

// Socket is the socket's owner: this is where its descriptor ends.
Socket::~Socket() {
  if (handle_ != kNoHandle) ::close(Fd(handle_));
}

base::Status Socket::WaitReadable(Deadline deadline) const { return WaitFor(Fd(handle_), POLLIN, deadline); }
base::Status Socket::WaitWritable(Deadline deadline) const { return WaitFor(Fd(handle_), POLLOUT, deadline); }

base::Status Socket::Shutdown() {
  // The exchange lets one of two racing callers through, and the flag is up before the shutdown
  // wakes a blocked reader.
  if (shut_.exchange(true)) return base::Fail(base::Error::From(kClosedConnection));
  ::shutdown(Fd(handle_), SHUT_RDWR);
  return {};
}

base::Result<Socket> ConnectTcp(const std::string& host, const std::string& port, Deadline deadline) {
  // An IPv6 host gets brackets so the port stays readable: "::1" and "80" give "[::1]:80".
  const std::string addr = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
  auto fail = [&](const std::string& cause) { return base::Fail("dial tcp " + addr + ": " + cause); };

  auto list = LookupHost(host, port, deadline);
  if (!list) return base::Fail(base::Error::Wrap("dial tcp " + addr + ": ", list.error()));

  std::string lastError = "no addresses";
  for (const addrinfo* ai = list->get(); ai != nullptr; ai = ai->ai_next) {
    const int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastError = "socket: " + base::ErrnoText(errno);
      continue;
    }
    // Owns the descriptor from here, so each `continue` below closes it before the next address is
    // tried.
    Socket sock(fd);
    const int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (::connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) return sock;
    if (errno != EINPROGRESS) {
      lastError = "connect: " + base::ErrnoText(errno);
      continue;
    }
    if (auto st = sock.WaitWritable(deadline); !st) {
      // The deadline covers the whole dial, so a timeout ends it instead of moving on to the next
      // address.
      if (st.error().Is(kTimeout)) return fail(st.error().Text());
      lastError = "connect: " + st.error().Text();
      continue;
    }
    // Writable means only that the attempt is over; SO_ERROR says whether it succeeded.
    int soErr = 0;
    socklen_t len = sizeof soErr;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soErr, &len);
    if (soErr == 0) return sock;
    lastError = "connect: " + base::ErrnoText(soErr);
  }
  return fail(lastError);
}

base::Result<size_t> TcpTransport::Read(char* buf, size_t n, Deadline deadline) {
  while (true) {
    const ssize_t r = ::recv(Fd(socket_.Native()), buf, n, MSG_DONTWAIT);
    if (r > 0) return static_cast<size_t>(r);
    if (r == 0) {
      if (socket_.IsShut()) return base::Fail(base::Error::From(kClosedConnection));
      return base::Fail(base::Error::From(kEof));
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      if (socket_.IsShut()) return base::Fail(base::Error::From(kClosedConnection));
      return base::Fail("read: " + base::ErrnoText(errno));
    }
    if (auto st = socket_.WaitReadable(deadline); !st) return base::Fail(st.error());
  }
}

base::Status TcpTransport::Write(std::string_view data, Deadline deadline) {
  while (!data.empty()) {
    // MSG_NOSIGNAL: a peer that went away is an error value here, never a SIGPIPE.
    const ssize_t r = ::send(Fd(socket_.Native()), data.data(), data.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (r >= 0) {
      // The kernel may take less than asked: 4 of 10 bytes sent leaves 6 for the next round.
      data.remove_prefix(static_cast<size_t>(r));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      if (socket_.IsShut()) return base::Fail(base::Error::From(kClosedConnection));
      return base::Fail("write: " + base::ErrnoText(errno));
    }
    if (auto st = socket_.WaitWritable(deadline); !st) return base::Fail(st.error());
  }
  return {};
}

}  // namespace zu::ws
