#include <winsock2.h>
// After winsock2.h.
#include <ws2tcpip.h>

#include "ws/lookup.h"
#include "ws/winsock_windows.h"

namespace zu::ws {

void AddrListFree::operator()(addrinfo* list) const { ::freeaddrinfo(list); }

int SystemLookup(const char* host, const char* port, const addrinfo* hints, addrinfo** out) {
  if (!WinsockReady()) return WSANOTINITIALISED;
  return ::getaddrinfo(host, port, hints, out);
}

const addrinfo* TcpHints() {
  static const addrinfo kHints = [] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    return hints;
  }();
  return &kHints;
}

// getaddrinfo reports Windows sockets error codes, whose texts are the system's.
std::string LookupErrorText(int code) { return WinsockErrorText(code); }

}  // namespace zu::ws
