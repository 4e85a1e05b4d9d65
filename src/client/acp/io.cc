#include "client/acp/io.h"

#include <cstring>
#include <string>

#include "base/fd_io.h"
#include "base/fs.h"

namespace zu::client {
namespace {

class FdReader final : public ByteReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  base::Result<size_t> Read(std::span<char> buf) override {
    auto n = base::ReadSome(fd_, buf);
    // The IDE sees this text after "acp: reading input: ", worded as the C library words it.
    if (!n) return base::Fail(std::string("read: ") + std::strerror(n.error().As<base::SysErrno>()->value));
    return n;
  }

 private:
  int fd_;
};

class FdWriter final : public ByteWriter {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  // A pipe may take a long line in several pieces; the caller's lock keeps them together.
  base::Status Write(std::string_view data) override { return base::WriteAll(fd_, data); }

 private:
  int fd_;
};

}  // namespace

std::shared_ptr<ByteReader> NewFdReader(int fd) { return std::make_shared<FdReader>(fd); }
std::shared_ptr<ByteWriter> NewFdWriter(int fd) { return std::make_shared<FdWriter>(fd); }

}  // namespace zu::client
