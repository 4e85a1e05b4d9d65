#include <windows.h>

#include <string>
#include <utility>

#include "base/win_text_windows.h"
#include "login/machine_guid.h"
#include "login/machine_identity.h"

namespace zu::login {
namespace {

// The registry tool never takes long; one that hangs must not hold up sign-in.
constexpr DWORD kRegTimeoutMs = 10000;

struct OwnedHandle {
  HANDLE h = nullptr;
  OwnedHandle() = default;
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// The standard output of `reg query HKLM\SOFTWARE\Microsoft\Cryptography /v MachineGuid`;
// nullopt when the tool did not start, did not finish in time or failed.
std::optional<std::string> RegQueryMachineGuid() {
  // The tool from the system folder: a "reg.exe" beside zu.exe or in the working folder,
  // which the search path would try first, is never started.
  wchar_t sys[MAX_PATH];
  const UINT n = GetSystemDirectoryW(sys, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return std::nullopt;
  const std::wstring exe = std::wstring(sys, n) + L"\\reg.exe";
  std::wstring cmdline = L"reg query \"HKLM\\SOFTWARE\\Microsoft\\Cryptography\" /v MachineGuid";

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  OwnedHandle readEnd, writeEnd, nul;
  if (!CreatePipe(&readEnd.h, &writeEnd.h, &inherit, 0)) return std::nullopt;
  SetHandleInformation(readEnd.h, HANDLE_FLAG_INHERIT, 0);
  nul.h = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                      0, nullptr);
  if (nul.h == INVALID_HANDLE_VALUE) return std::nullopt;

  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = nul.h;
  si.hStdOutput = writeEnd.h;
  si.hStdError = nul.h;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(exe.c_str(), cmdline.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                      &pi)) {
    return std::nullopt;
  }
  OwnedHandle process, thread;
  process.h = pi.hProcess;
  thread.h = pi.hThread;
  // Only the child holds the writing end now, so the read ends when the tool does.
  CloseHandle(std::exchange(writeEnd.h, nullptr));

  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (ReadFile(readEnd.h, buf, sizeof buf, &got, nullptr) && got > 0) {
    out.append(buf, got);
    if (out.size() > (1 << 16)) break;  // far more than the one value; something else answered
  }
  if (WaitForSingleObject(process.h, kRegTimeoutMs) != WAIT_OBJECT_0) {
    TerminateProcess(process.h, 1);
    return std::nullopt;
  }
  DWORD code = 1;
  if (!GetExitCodeProcess(process.h, &code) || code != 0) return std::nullopt;
  return out;
}

}  // namespace

std::string MachineId() { return MachineIdFromRegOutput(RegQueryMachineGuid()); }

std::optional<std::string> HostName() {
  wchar_t buf[256];
  DWORD size = 256;
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf, &size)) return std::nullopt;
  return base::Narrow(std::wstring_view(buf, size));
}

std::string_view OsName() { return "windows"; }

}  // namespace zu::login
