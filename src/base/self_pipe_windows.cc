#include <windows.h>
// After windows.h.
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <string>

#include "base/fs.h"
#include "base/self_pipe.h"

namespace zu::base {
namespace {

// An anonymous pipe in no-wait mode: a write to a full pipe and a read from an empty one
// return at once instead of blocking, as O_NONBLOCK does on POSIX.
void NoWait(int fd) {
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  SetNamedPipeHandleState(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &mode, nullptr, nullptr);
}

}  // namespace

Result<SelfPipe> SelfPipe::Create() {
  int fds[2];
  // _O_NOINHERIT: a child process never inherits either end.
  if (_pipe(fds, 4096, _O_BINARY | _O_NOINHERIT) != 0) {
    return Fail(Error::Typed(SysErrno{errno}, "pipe: " + ErrnoText(errno)));
  }
  NoWait(fds[0]);
  NoWait(fds[1]);
  return SelfPipe(UniqueFd(fds[0]), UniqueFd(fds[1]));
}

void SelfPipe::Notify(char byte) const {
  const int saved = errno;
  (void)_write(write_.Get(), &byte, 1);
  errno = saved;
}

std::string SelfPipe::Drain() const {
  std::string out;
  char buf[64];
  while (true) {
    const int n = _read(read_.Get(), buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace zu::base
