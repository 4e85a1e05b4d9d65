#pragma once
// Windows sockets are usable only after WSAStartup; every socket or lookup call of the ws
// module goes through here first. Windows-only.

#include <string>

namespace zu::ws {

// Starts Windows sockets once per process; the result stays for the process's life.
bool WinsockReady();
// The text of a Windows sockets error code (WSAGetLastError).
std::string WinsockErrorText(int code);

}  // namespace zu::ws
