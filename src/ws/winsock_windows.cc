#include <winsock2.h>

#include "base/win_text_windows.h"
#include "ws/winsock_windows.h"

namespace zu::ws {

bool WinsockReady() {
  static const bool kReady = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return kReady;
}

std::string WinsockErrorText(int code) { return base::SystemErrorText(static_cast<unsigned long>(code)); }

}  // namespace zu::ws
