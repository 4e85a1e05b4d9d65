#include <windows.h>

#include "base/env.h"
#include "base/win_text_windows.h"

namespace zu::base {

// The system's own wide block, not the C runtime's copy: getenv converts through the ANSI code
// page ("家" arrives as "?"), and _wgetenv of a program started at main may be built from that.
std::string Getenv(const char* name) {
  const std::wstring wide = Widen(name);
  SetLastError(ERROR_SUCCESS);
  DWORD n = GetEnvironmentVariableW(wide.c_str(), nullptr, 0);
  if (n == 0) return "";
  std::wstring buf(n, L'\0');
  // The value may change between the two calls; a longer one asks for more room again.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const DWORD got = GetEnvironmentVariableW(wide.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (got == 0) return "";
    if (got < buf.size()) {
      buf.resize(got);
      return Narrow(buf);
    }
    buf.resize(got);
  }
  return "";
}

}  // namespace zu::base
