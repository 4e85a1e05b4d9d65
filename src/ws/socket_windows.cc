/*
 * Connects, waits on, reads and writes non-blocking TCP sockets through Winsock. ConnectTcp makes
 * sure Winsock is started, resolves the host and tries each address in turn under one deadline.
 * TcpTransport calls recv or send first and waits with WSAPoll when the answer is WSAEWOULDBLOCK.
 * Waits run in short slices so that the flag set by Shutdown is noticed from another thread; the
 * read and write loops then check that flag themselves and report kClosedConnection.
 */
#include <winsock2.h>
// After winsock2.h.
#include <ws2tcpip.h>

#include "ws/lookup.h"
#include "ws/socket.h"
#include "ws/winsock_windows.h"

namespace zu::ws {

namespace {

// Undoes the cast made in ConnectTcp. INVALID_SOCKET has all bits set, so as a NativeHandle it
// equals kNoHandle.
SOCKET Sock(Socket::NativeHandle handle) { return static_cast<SOCKET>(handle); }

// A wait for readiness looks up at least this often whether the socket was shut from another
// thread: under Wine a shutdown does not end a WSAPoll in progress.
constexpr int kShutCheckMs = 100;

// Milliseconds to wait for WSAPoll: kShutCheckMs without a deadline, 0 once it has passed.
int PollTimeout(Deadline deadline) {
  if (!deadline) return kShutCheckMs;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
  if (left <= 0) return 0;
  // With 250 ms left, WaitFor polls for 100, 100 and then about 50 ms.
  return left > kShutCheckMs ? kShutCheckMs : static_cast<int>(left);
}

base::Status WaitFor(const Socket& sock, short events, Deadline deadline) {
  while (true) {
    WSAPOLLFD p{Sock(sock.Native()), events, 0};
    const int r = ::WSAPoll(&p, 1, PollTimeout(deadline));
    // Error and hang-up events also count as ready; the caller's next socket call gets the real
    // outcome.
    if (r > 0) return {};
    if (r < 0) return base::Fail(WinsockErrorText(WSAGetLastError()));
    // Ready to report: the next read or write on a shut socket says so in its own words.
    if (sock.IsShut()) return {};
    // Tested after the poll, so data that is already there wins over a deadline that has just
    // passed.
    if (deadline && Clock::now() >= *deadline) return base::Fail(base::Error::From(kTimeout));
  }
}

}  // namespace

// Socket is the socket's owner: this is where its handle ends.
Socket::~Socket() {
  if (handle_ != kNoHandle) ::closesocket(Sock(handle_));
}

base::Status Socket::WaitReadable(Deadline deadline) const { return WaitFor(*this, POLLRDNORM, deadline); }
base::Status Socket::WaitWritable(Deadline deadline) const { return WaitFor(*this, POLLWRNORM, deadline); }

base::Status Socket::Shutdown() {
  // Set before the shutdown call, so a thread that wakes because of it already sees IsShut() as
  // true. The exchange also lets just one of several callers go on.
  if (shut_.exchange(true)) return base::Fail(base::Error::From(kClosedConnection));
  ::shutdown(Sock(handle_), SD_BOTH);
  return {};
}

base::Result<Socket> ConnectTcp(const std::string& host, const std::string& port, Deadline deadline) {
  const std::string addr = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + port;
  auto fail = [&](const std::string& cause) { return base::Fail("dial tcp " + addr + ": " + cause); };
  if (!WinsockReady()) return fail("cannot start Windows sockets");

  auto list = LookupHost(host, port, deadline);
  if (!list) return base::Fail(base::Error::Wrap("dial tcp " + addr + ": ", list.error()));

  std::string lastError = "no addresses";
  for (const addrinfo* ai = list->get(); ai != nullptr; ai = ai->ai_next) {
    // Not inheritable: a child process never holds the connection open.
    const SOCKET s = ::WSASocketW(ai->ai_family, ai->ai_socktype, ai->ai_protocol, nullptr, 0,
                                  WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
    if (s == INVALID_SOCKET) {
      lastError = "socket: " + WinsockErrorText(WSAGetLastError());
      continue;
    }
    // Takes ownership at once: leaving this round by `continue` closes the socket.
    Socket sock(static_cast<Socket::NativeHandle>(s));
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    const BOOL one = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
    if (::connect(s, ai->ai_addr, static_cast<int>(ai->ai_addrlen)) == 0) return sock;
    // On a non-blocking socket WSAEWOULDBLOCK means the connection is in progress; other codes
    // rule this address out.
    if (const int err = WSAGetLastError(); err != WSAEWOULDBLOCK) {
      lastError = "connect: " + WinsockErrorText(err);
      continue;
    }
    if (auto st = sock.WaitWritable(deadline); !st) {
      // No time is left for the remaining addresses either, so the dial stops here.
      if (st.error().Is(kTimeout)) return fail(st.error().Text());
      lastError = "connect: " + st.error().Text();
      continue;
    }
    // The wait ends for a refused connection as well; SO_ERROR separates that from success.
    int soErr = 0;
    int len = sizeof soErr;
    ::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len);
    if (soErr == 0) return sock;
    lastError = "connect: " + WinsockErrorText(soErr);
  }
  return fail(lastError);
}

base::Result<size_t> TcpTransport::Read(char* buf, size_t n, Deadline deadline) {
  // recv takes an int length, so a 3 GiB request is cut to 1 GiB and the caller gets a short
  // count.
  const int want = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
  while (true) {
    const int r = ::recv(Sock(socket_.Native()), buf, want, 0);
    if (r > 0) return static_cast<size_t>(r);
    if (r == 0) {
      if (socket_.IsShut()) return base::Fail(base::Error::From(kClosedConnection));
      return base::Fail(base::Error::From(kEof));
    }
    const int err = WSAGetLastError();
    // Looked at before the error code, so that a local close is not reported as a socket error. It
    // also ends the loop after a shutdown, since WaitFor then returns success without any data
    // being ready.
    if (socket_.IsShut()) return base::Fail(base::Error::From(kClosedConnection));
    if (err != WSAEWOULDBLOCK) return base::Fail("read: " + WinsockErrorText(err));
    if (auto st = socket_.WaitReadable(deadline); !st) return base::Fail(st.error());
  }
}

base::Status TcpTransport::Write(std::string_view data, Deadline deadline) {
  while (!data.empty()) {
    // send takes an int length too; the loop sends what is left over in later rounds.
    const int chunk = data.size() > (1u << 30) ? (1 << 30) : static_cast<int>(data.size());
    const int r = ::send(Sock(socket_.Native()), data.data(), chunk, 0);
    if (r >= 0) {
      data.remove_prefix(static_cast<size_t>(r));
      continue;
    }
    const int err = WSAGetLastError();
    if (socket_.IsShut()) return base::Fail(base::Error::From(kClosedConnection));
    if (err != WSAEWOULDBLOCK) return base::Fail("write: " + WinsockErrorText(err));
    if (auto st = socket_.WaitWritable(deadline); !st) return base::Fail(st.error());
  }
  return {};
}

}  // namespace zu::ws
