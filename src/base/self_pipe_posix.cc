/*
 * Builds the pipe on pipe2, which sets both flags as it creates the descriptors, so no other
 * thread's fork and exec can slip in between.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/fs.h"
#include "base/self_pipe.h"

namespace zu::base {

Result<SelfPipe> SelfPipe::Create() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
    return Fail(Error::Typed(SysErrno{errno}, "pipe: " + ErrnoText(errno)));
  return SelfPipe(UniqueFd(fds[0]), UniqueFd(fds[1]));
}

void SelfPipe::Notify(char byte) const {
  const int saved = errno;
  (void)!::write(write_.Get(), &byte, 1);
  errno = saved;
}

std::string SelfPipe::Drain() const {
  std::string out;
  char buf[64];
  while (true) {
    const ssize_t n = ::read(read_.Get(), buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // An empty pipe (EAGAIN), end of file and other errors all end here with what was read.
    return out;
  }
}

}  // namespace zu::base
