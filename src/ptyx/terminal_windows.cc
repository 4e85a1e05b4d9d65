#include <windows.h>
// After windows.h.
#include <fcntl.h>
#include <io.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/fs.h"
#include "base/win_text_windows.h"
#include "ptyx/terminal.h"

namespace zu::ptyx {

struct TermState::Saved {
  DWORD inMode = 0;
  bool hasOut = false;  // standard output was a console and its mode was changed
  HANDLE outHandle = nullptr;
  DWORD outMode = 0;
};

namespace {

constexpr DWORD kInputCleared = ENABLE_PROCESSED_INPUT | ENABLE_LINE_INPUT | ENABLE_ECHO_INPUT;  // 0x0007
constexpr DWORD kInputSet = ENABLE_WINDOW_INPUT | 0x0200;       // ENABLE_VIRTUAL_TERMINAL_INPUT: 0x0208
constexpr DWORD kOutputSet = ENABLE_PROCESSED_OUTPUT | 0x0004;  // ENABLE_VIRTUAL_TERMINAL_PROCESSING: 0x0005
constexpr UINT kUtf8 = 65001;

// The five console procedures, bound on first use from kernel32.dll in the system folder
// only: a kernel32.dll planted beside zu.exe or on the search path is never loaded.
HMODULE Kernel32() {
  static const HMODULE kModule = LoadLibraryExW(L"kernel32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  return kModule;
}

template <typename Fn>
Fn Bind(std::atomic<Fn>& slot, const char* name) {
  Fn fn = slot.load(std::memory_order_acquire);
  if (fn == nullptr && Kernel32() != nullptr) {
    fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(Kernel32(), name)));
    slot.store(fn, std::memory_order_release);
  }
  return fn;
}

using GetConsoleModeFn = BOOL(WINAPI*)(HANDLE, LPDWORD);
using SetConsoleModeFn = BOOL(WINAPI*)(HANDLE, DWORD);
using GetConsoleScreenBufferInfoFn = BOOL(WINAPI*)(HANDLE, PCONSOLE_SCREEN_BUFFER_INFO);
using SetConsoleCpFn = BOOL(WINAPI*)(UINT);
using GetConsoleCpFn = UINT(WINAPI*)();

std::atomic<GetConsoleModeFn> gGetConsoleMode{nullptr};
std::atomic<SetConsoleModeFn> gSetConsoleMode{nullptr};
std::atomic<GetConsoleScreenBufferInfoFn> gGetScreenBufferInfo{nullptr};
std::atomic<SetConsoleCpFn> gSetConsoleOutputCp{nullptr};
std::atomic<SetConsoleCpFn> gSetConsoleCp{nullptr};
std::atomic<GetConsoleCpFn> gGetConsoleOutputCp{nullptr};
std::atomic<GetConsoleCpFn> gGetConsoleCp{nullptr};

// A missing procedure fails like a call on a handle that is not a console.
bool GetMode(HANDLE h, DWORD& mode) {
  auto fn = Bind(gGetConsoleMode, "GetConsoleMode");
  if (fn == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return false;
  }
  return fn(h, &mode) != 0;
}

bool SetMode(HANDLE h, DWORD mode) {
  auto fn = Bind(gSetConsoleMode, "SetConsoleMode");
  if (fn == nullptr) {
    SetLastError(ERROR_PROC_NOT_FOUND);
    return false;
  }
  return fn(h, mode) != 0;
}

bool Present(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

HANDLE HandleOf(int fd) { return fd < 0 ? INVALID_HANDLE_VALUE : reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

base::Error SysError(std::string_view op, DWORD code) {
  return base::Error::Typed(base::SysErrno{base::ErrnoFromSystemError(code)},
                            std::string(op) + ": " + base::SystemErrorText(code));
}

// The visible window (not the buffer) of a screen buffer; nullopt when h is not one.
std::optional<std::pair<int, int>> ConsoleWindowSize(HANDLE h) {
  if (!Present(h)) return std::nullopt;
  auto fn = Bind(gGetScreenBufferInfo, "GetConsoleScreenBufferInfo");
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (fn == nullptr || fn(h, &info) == 0) return std::nullopt;
  const SHORT cols = static_cast<SHORT>(info.srWindow.Right - info.srWindow.Left + 1);
  const SHORT rows = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1);
  if (cols <= 0 || rows <= 0) return std::make_pair(80, 24);
  return std::make_pair(static_cast<int>(cols), static_cast<int>(rows));
}

// The console as zu found it: the console belongs to the shell that started zu and outlives
// it, so its code pages and modes go back when zu ends, however it ends. Written once, by
// EnableVirtualTerminal, before anything reads it.
struct ConsoleAsFound {
  UINT outputCp = 0;  // 0: not read (no console)
  UINT inputCp = 0;
  struct Mode {
    HANDLE handle = nullptr;
    DWORD mode = 0;
    bool saved = false;
  };
  // Standard input, output and error; output and error are often one screen buffer, so all
  // are read before any is changed and put back in the reverse order.
  Mode modes[3];
};
ConsoleAsFound gFound;
std::atomic<bool> gRestored{false};

void RestoreConsoleAsFound() {
  if (gRestored.exchange(true)) return;
  for (int i = 2; i >= 0; --i) {
    const ConsoleAsFound::Mode& m = gFound.modes[i];
    if (m.saved) SetMode(m.handle, m.mode);
  }
  if (gFound.inputCp != 0) {
    if (auto fn = Bind(gSetConsoleCp, "SetConsoleCP")) fn(gFound.inputCp);
  }
  if (gFound.outputCp != 0) {
    if (auto fn = Bind(gSetConsoleOutputCp, "SetConsoleOutputCP")) fn(gFound.outputCp);
  }
}

// Returning from main and exit(): what the program wrote goes out in the code page it was
// written for, then the console is put back.
void RestoreAtExit() {
  std::fflush(stdout);
  std::fflush(stderr);
  RestoreConsoleAsFound();
}

// Ctrl+C, Ctrl+Break, closing the window, log-off and shut-down end the process through the
// system's default handler, which runs no exit code of the program. Registered first, this
// handler runs last: only when no later one took the event (a sign-in's Ctrl+C is taken and
// the program goes on), so the console is restored exactly when the process is about to end.
BOOL WINAPI RestoreOnConsoleEvent(DWORD /*event*/) {
  RestoreConsoleAsFound();
  return FALSE;
}

// abort() raises SIGABRT before it ends the process without running exit code.
void RestoreOnAbort(int /*sig*/) { RestoreConsoleAsFound(); }

void SaveConsoleAsFound() {
  if (auto fn = Bind(gGetConsoleOutputCp, "GetConsoleOutputCP")) gFound.outputCp = fn();
  if (auto fn = Bind(gGetConsoleCp, "GetConsoleCP")) gFound.inputCp = fn();
  const DWORD which[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    ConsoleAsFound::Mode& m = gFound.modes[i];
    m.handle = GetStdHandle(which[i]);
    m.saved = Present(m.handle) && GetMode(m.handle, m.mode);
  }
  std::atexit(RestoreAtExit);
  SetConsoleCtrlHandler(RestoreOnConsoleEvent, TRUE);
  std::signal(SIGABRT, RestoreOnAbort);
}

}  // namespace

void EnableVirtualTerminal() {
  // The C runtime would turn every "\n" written into "\r\n" and stop reading standard input
  // at a Ctrl+Z byte; zu writes and reads exactly the bytes it means (JSON-RPC lines, the
  // usage text, key bytes), as on every other platform.
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  // Unbuffered, the C runtime hands the console one byte per write, and a console decoding
  // UTF-8 cannot join the pieces of a character split across writes: each Chinese character
  // came out as three replacement characters. With a buffer larger than any message, every
  // flush (zu flushes after each message) is one whole write.
  static char outBuf[1 << 16];
  static char errBuf[1 << 16];
  std::setvbuf(stdout, outBuf, _IOFBF, sizeof outBuf);
  std::setvbuf(stderr, errBuf, _IOFBF, sizeof errBuf);
  static const bool kSaved = (SaveConsoleAsFound(), true);
  (void)kSaved;
  // Failures mean there is no console attached: nothing to switch.
  if (auto fn = Bind(gSetConsoleOutputCp, "SetConsoleOutputCP")) fn(kUtf8);
  if (auto fn = Bind(gSetConsoleCp, "SetConsoleCP")) fn(kUtf8);
  for (const DWORD which : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
    const HANDLE h = GetStdHandle(which);
    DWORD mode = 0;
    if (Present(h) && GetMode(h, mode)) SetMode(h, mode | kOutputSet);
  }
}

bool IsTerminal(int fd) {
  const HANDLE h = HandleOf(fd);
  if (!Present(h)) return false;
  DWORD mode = 0;
  return GetMode(h, mode);
}

base::Result<TermState> MakeRaw(int fd) {
  const HANDLE h = HandleOf(fd);
  auto saved = std::make_shared<TermState::Saved>();
  TermState::Saved& state = *saved;
  if (!Present(h)) return base::Fail(SysError("GetConsoleMode", ERROR_INVALID_HANDLE));
  if (!GetMode(h, state.inMode)) return base::Fail(SysError("GetConsoleMode", GetLastError()));
  if (!SetMode(h, (state.inMode & ~kInputCleared) | kInputSet)) {
    return base::Fail(SysError("SetConsoleMode", GetLastError()));
  }
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  DWORD outMode = 0;
  if (Present(out) && GetMode(out, outMode)) {
    state.hasOut = true;
    state.outHandle = out;
    state.outMode = outMode;
    SetMode(out, outMode | kOutputSet);
  }
  return TermState{std::move(saved)};
}

base::Status Restore(int fd, const TermState* state) {
  if (state == nullptr || state->saved == nullptr) return {};
  const TermState::Saved& saved = *state->saved;
  if (saved.hasOut) SetMode(saved.outHandle, saved.outMode);
  if (!SetMode(HandleOf(fd), saved.inMode)) return base::Fail(SysError("SetConsoleMode", GetLastError()));
  return {};
}

WindowSize GetSize(int fd) {
  const HANDLE h = HandleOf(fd);
  if (auto s = ConsoleWindowSize(h)) return {s->first, s->second, std::nullopt};
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (Present(out) && out != h) {
    if (auto s = ConsoleWindowSize(out)) return {s->first, s->second, std::nullopt};
  }
  return {80, 24, base::Error::New("not a console screen buffer")};
}

}  // namespace zu::ptyx
