#pragma once
// The one owner of a file descriptor: closes it on every way out unless released.

#include <utility>

namespace zu::base {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~UniqueFd() { Reset(); }

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  explicit operator bool() const { return Valid(); }

  // Hands the descriptor on; this owner holds nothing afterwards.
  [[nodiscard]] int Release() { return std::exchange(fd_, -1); }
  // Closes what is held (ignoring the result) and takes `fd`.
  void Reset(int fd = -1);
  // Closes now and returns 0 or the errno of a failed close: some file systems report a
  // failed write only there, so a writer must look.
  int Close();

 private:
  int fd_ = -1;
};

}  // namespace zu::base
