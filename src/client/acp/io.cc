#include "client/acp/io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace zu::client {
namespace {

base::Error ErrnoError(std::string_view what) {
  return base::Error::New(std::string(what) + ": " + std::strerror(errno));
}

class FdReader final : public ByteReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  base::Result<size_t> Read(std::span<char> buf) override {
    for (;;) {
      const ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return std::unexpected(ErrnoError("read"));
    }
  }

 private:
  int fd_;
};

class FdWriter final : public ByteWriter {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  base::Status Write(std::string_view data) override {
    // A pipe may take a long line in several pieces; the caller's lock keeps them together.
    while (!data.empty()) {
      const ssize_t n = ::write(fd_, data.data(), data.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(ErrnoError("write"));
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

 private:
  int fd_;
};

}  // namespace

std::shared_ptr<ByteReader> NewFdReader(int fd) { return std::make_shared<FdReader>(fd); }
std::shared_ptr<ByteWriter> NewFdWriter(int fd) { return std::make_shared<FdWriter>(fd); }

}  // namespace zu::client
