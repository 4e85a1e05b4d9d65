/*
 * Blocks in poll on the input and the stop pipe together, so the byte Stop writes from another
 * thread ends a Read that no key would.
 */
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "ptyx/key_input.h"

namespace zu::ptyx {

KeyInput::KeyInput(int fd) : fd_(fd) {
  if (auto pipe = base::SelfPipe::Create()) wake_.emplace(std::move(*pipe));
}

std::optional<size_t> KeyInput::Read(std::span<char> buf) const {
  for (;;) {
    if (fd_ < 0) return 0;
    // poll(2) skips a negative descriptor: without a self-pipe only the input wakes us.
    std::array<pollfd, 2> fds{pollfd{fd_, POLLIN, 0}, pollfd{wake_ ? wake_->ReadFd() : -1, POLLIN, 0}};
    if (::poll(fds.data(), fds.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    // Looked at before the input, so a stop wins over keys that arrived with it. The byte is not
    // drained, which keeps later Reads stopped too.
    if (fds[1].revents != 0) return std::nullopt;
    if (fds[0].revents == 0) continue;
    const ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return 0;
    return static_cast<size_t>(n);
  }
}

void KeyInput::Stop() const {
  if (wake_) wake_->Notify();
}

}  // namespace zu::ptyx
