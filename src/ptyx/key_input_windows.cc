#include <windows.h>
// After windows.h.
#include <io.h>

#include <vector>

#include "ptyx/key_input.h"

namespace zu::ptyx {
namespace {

// How often a wait looks at the stop pipe: Windows cannot wait on a console and an
// anonymous pipe together, so the wait is cut into short slices.
constexpr DWORD kSliceMs = 20;

bool Stopped(const std::optional<base::SelfPipe>& wake) {
  if (!wake) return false;
  DWORD avail = 0;
  // Peeked, never read: a stopped input stays stopped for every later Read.
  return PeekNamedPipe(reinterpret_cast<HANDLE>(_get_osfhandle(wake->ReadFd())), nullptr, 0, nullptr, &avail,
                       nullptr) &&
         avail > 0;
}

// Whether the console has a key press with a character waiting, so a read returns at once.
// Other events at the front (key releases, focus, mouse, buffer size) are taken out, else
// the console stays signalled and the wait would spin.
bool ConsoleHasText(HANDLE h) {
  DWORD count = 0;
  if (!GetNumberOfConsoleInputEvents(h, &count) || count == 0) return false;
  std::vector<INPUT_RECORD> events(count);
  DWORD got = 0;
  if (!PeekConsoleInputW(h, events.data(), count, &got)) return false;
  for (DWORD i = 0; i < got; ++i) {
    const INPUT_RECORD& e = events[i];
    if (e.EventType == KEY_EVENT && e.Event.KeyEvent.bKeyDown && e.Event.KeyEvent.uChar.UnicodeChar != 0) return true;
  }
  DWORD dropped = 0;
  ReadConsoleInputW(h, events.data(), got, &dropped);
  return false;
}

}  // namespace

KeyInput::KeyInput(int fd) : fd_(fd) {
  if (auto pipe = base::SelfPipe::Create()) wake_.emplace(std::move(*pipe));
}

std::optional<size_t> KeyInput::Read(std::span<char> buf) const {
  if (fd_ < 0) return 0;
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd_));
  if (h == INVALID_HANDLE_VALUE) return 0;
  DWORD mode = 0;
  const bool console = GetConsoleMode(h, &mode) != 0;
  const bool pipe = !console && GetFileType(h) == FILE_TYPE_PIPE;
  for (;;) {
    if (Stopped(wake_)) return std::nullopt;
    if (console) {
      const DWORD w = WaitForSingleObject(h, kSliceMs);
      if (w == WAIT_FAILED) return 0;
      if (w != WAIT_OBJECT_0 || !ConsoleHasText(h)) continue;
    } else if (pipe && wake_) {
      DWORD avail = 0;
      if (!PeekNamedPipe(h, nullptr, 0, nullptr, &avail, nullptr)) {
        // The writer is gone: what is left to read is the end of input.
        return 0;
      }
      if (avail == 0) {
        Sleep(kSliceMs);
        continue;
      }
    }
    const int n = _read(fd_, buf.data(), static_cast<unsigned>(buf.size()));
    if (n <= 0) return 0;
    return static_cast<size_t>(n);
  }
}

void KeyInput::Stop() const {
  if (wake_) wake_->Notify();
}

}  // namespace zu::ptyx
