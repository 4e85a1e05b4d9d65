#pragma once
// Host name lookup bounded by the dial's deadline. getaddrinfo(3) has no time-out of its own:
// an unreachable name server holds it for as long as the resolver's retries last, which would
// stall a dial (and a runner's reconnect) far past its deadline.

#include <netdb.h>

#include <memory>
#include <string>

#include "ws/transport.h"

namespace zu::ws {

using AddrList = std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)>;
using LookupFn = int (*)(const char* host, const char* port, const addrinfo* hints, addrinfo** out);

// TCP addresses of `host`:`port`. Errors read "lookup <host>: <cause>"; a lookup still running
// at the deadline fails with "i/o timeout" (kTimeout) and is left to finish on its own thread.
base::Result<AddrList> LookupHost(const std::string& host, const std::string& port, Deadline deadline,
                                  LookupFn lookup = &::getaddrinfo);

}  // namespace zu::ws
