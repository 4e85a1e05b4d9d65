/*
 * Backs the lookup interface with the platform's getaddrinfo family, so lists it allocates are
 * released by freeaddrinfo.
 */
#include <netdb.h>
#include <sys/socket.h>

#include "ws/lookup.h"

namespace zu::ws {

void AddrListFree::operator()(addrinfo* list) const { ::freeaddrinfo(list); }

int SystemLookup(const char* host, const char* port, const addrinfo* hints, addrinfo** out) {
  return ::getaddrinfo(host, port, hints, out);
}

const addrinfo* TcpHints() {
  // Static, because a lookup thread may still read the hints after LookupHost has returned.
  static const addrinfo kHints = [] {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    return hints;
  }();
  return &kHints;
}

std::string LookupErrorText(int code) { return ::gai_strerror(code); }

}  // namespace zu::ws
