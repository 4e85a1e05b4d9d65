/*
 * Closes through _close, since what is held is a C runtime descriptor, not a HANDLE.
 */
#include <io.h>

#include <cerrno>

#include "base/unique_fd.h"

namespace zu::base {

void UniqueFd::Reset(int fd) {
  if (fd_ >= 0) _close(fd_);
  fd_ = fd;
}

int UniqueFd::Close() {
  if (fd_ < 0) return 0;
  const int rc = _close(std::exchange(fd_, -1));
  return rc == 0 ? 0 : errno;
}

}  // namespace zu::base
