#pragma once
// The few socket calls RawServer makes, one realisation per platform, so the same server
// drives the WebSocket tests on Linux and under Wine.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace zu::testsupport {

// A socket as the platform names it, widened; kNoSocket when there is none.
using SocketHandle = intptr_t;
inline constexpr SocketHandle kNoSocket = -1;

// Listens on 127.0.0.1 with a port the system picks; kNoSocket on failure.
SocketHandle ListenLoopback(int& port);
SocketHandle AcceptOne(SocketHandle listener);
void CloseSocket(SocketHandle s);
// Whether `s` has something to read (or its end) within `timeout`.
bool WaitReadable(SocketHandle s, std::chrono::milliseconds timeout);
// recv and send as the platform has them: bytes moved, 0 at the end, negative on error.
// A send to a peer that left fails instead of raising a signal.
long RecvSome(SocketHandle s, char* buf, size_t n);
long SendSome(SocketHandle s, const char* buf, size_t n);

}  // namespace zu::testsupport
