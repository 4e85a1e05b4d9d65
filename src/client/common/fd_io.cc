/*
 * Writes in a loop, dropping what each call accepted, until nothing is left or an error other than
 * EINTR or a full descriptor occurs.
 */
#include "client/common/fd_io.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"

namespace zu::client {

base::Status WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // Someone left the terminal non-blocking; wait for room instead of dropping output.
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, -1) < 0 && errno != EINTR) return base::Fail(base::ErrnoText(errno));
      continue;
    }
    // A return of 0 sets no errno, so EIO stands in for it.
    return base::Fail("write: " + base::ErrnoText(n < 0 ? errno : EIO));
  }
  return {};
}

}  // namespace zu::client
