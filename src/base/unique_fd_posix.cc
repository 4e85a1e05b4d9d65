#include "base/unique_fd.h"

#include <unistd.h>

#include <cerrno>

namespace zu::base {

void UniqueFd::Reset(int fd) {
  // close is not retried after EINTR: the descriptor is gone either way on Linux, and a
  // retry could close one another thread has just been given.
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

int UniqueFd::Close() {
  if (fd_ < 0) return 0;
  const int rc = ::close(std::exchange(fd_, -1));
  return rc == 0 ? 0 : errno;
}

}  // namespace zu::base
