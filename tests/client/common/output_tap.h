#pragma once
// Collects everything a front-end writes to a pipe or a pseudo-terminal master, so a test
// can wait for a text to appear instead of sleeping.

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace zu::client::testing {

class OutputTap {
 public:
  // Reads `fd` (not owned) until it ends or the tap is destroyed.
  explicit OutputTap(int fd) : fd_(fd) {
    if (::pipe(stop_) != 0) stop_[0] = stop_[1] = -1;
    reader_ = std::thread([this] { Pump(); });
  }
  ~OutputTap() {
    char b = 0;
    [[maybe_unused]] ssize_t n = ::write(stop_[1], &b, 1);
    reader_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  OutputTap(const OutputTap&) = delete;
  OutputTap& operator=(const OutputTap&) = delete;

  // True once `text` has appeared at or after `from` within `timeout`.
  bool WaitFor(std::string_view text, std::chrono::milliseconds timeout = std::chrono::seconds(5), size_t from = 0) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return buf_.find(text, from) != std::string::npos; });
  }
  // True once at least `n` bytes arrived within `timeout`.
  bool WaitForSize(size_t n, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return buf_.size() >= n; });
  }
  // True once the reader saw the end of the stream within `timeout`.
  bool WaitForEnd(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, timeout, [&] { return ended_; });
  }
  std::string Text() {
    std::lock_guard lock(mu_);
    return buf_;
  }
  size_t Size() {
    std::lock_guard lock(mu_);
    return buf_.size();
  }

 private:
  void Pump() {
    char chunk[65536];
    for (;;) {
      pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents != 0) return;
      ssize_t n = ::read(fd_, chunk, sizeof chunk);
      std::lock_guard lock(mu_);
      if (n <= 0) {
        ended_ = true;
        cv_.notify_all();
        return;
      }
      buf_.append(chunk, static_cast<size_t>(n));
      cv_.notify_all();
    }
  }

  int fd_;
  int stop_[2];
  std::mutex mu_;
  std::condition_variable cv_;
  std::string buf_;
  bool ended_ = false;
  std::thread reader_;
};

}  // namespace zu::client::testing
