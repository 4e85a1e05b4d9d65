#pragma once
// Host name lookup bounded by the dial's deadline. The system's resolver has no time-out of
// its own: an unreachable name server holds it for as long as the resolver's retries last,
// which would stall a dial (and a runner's reconnect) far past its deadline. The waiting is
// portable (lookup.cc); the resolver and its address list are the platform's
// (lookup_posix.cc: getaddrinfo(3)).

#include <memory>
#include <string>

#include "ws/transport.h"

struct addrinfo;

namespace zu::ws {

// Frees an address list the resolver returned.
struct AddrListFree {
  void operator()(addrinfo* list) const;
};
using AddrList = std::unique_ptr<addrinfo, AddrListFree>;
// A resolver with getaddrinfo's contract: 0 and a list, or an error code for LookupErrorText.
using LookupFn = int (*)(const char* host, const char* port, const addrinfo* hints, addrinfo** out);

// The system's resolver (getaddrinfo's contract), the hints LookupHost gives it (TCP, any
// address family) and the text of its error codes.
int SystemLookup(const char* host, const char* port, const addrinfo* hints, addrinfo** out);
const addrinfo* TcpHints();
std::string LookupErrorText(int code);

// TCP addresses of `host`:`port`. Errors read "lookup <host>: <cause>"; a lookup still running
// at the deadline fails with "i/o timeout" (kTimeout) and is left to finish on its own thread.
base::Result<AddrList> LookupHost(const std::string& host, const std::string& port, Deadline deadline,
                                  LookupFn lookup = &SystemLookup);

}  // namespace zu::ws
