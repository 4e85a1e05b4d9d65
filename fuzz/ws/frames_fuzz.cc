// The connection's read path fed with arbitrary bytes as if the server had sent them: frame
// parsing, reassembly, limits, control frames and the close that a violation triggers.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "ws/buffered_reader.h"
#include "ws/conn.h"
#include "ws/frame.h"

namespace {

using zu::ws::Deadline;

// Serves the input in pieces whose sizes come from the input itself, so frame boundaries
// fall everywhere in the reader's buffer; writes are swallowed.
class MemoryTransport : public zu::ws::Transport {
 public:
  MemoryTransport(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  zu::base::Result<size_t> Read(char* buf, size_t n, Deadline) override {
    if (pos_ >= size_) return zu::base::Fail(zu::base::Error::From(zu::ws::kEof));
    size_t piece = std::min({n, size_ - pos_, size_t{1} + data_[pos_ % size_] * 7});
    std::memcpy(buf, data_ + pos_, piece);
    pos_ += piece;
    return piece;
  }
  zu::base::Status Write(std::string_view, Deadline) override { return {}; }
  zu::base::Status Close() override { return {}; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto transport = std::make_unique<MemoryTransport>(data, size);
  auto reader = std::make_unique<zu::ws::BufferedReader>(*transport);
  auto conn = std::make_shared<zu::ws::Conn>(zu::ws::Conn::Key{}, std::move(transport), std::move(reader), true);
  size_t total = 0;
  conn->OnMessage([&](const std::string& m) {
    if (m.size() > zu::ws::kMaxMessageSize) __builtin_trap();
    total += m.size();
  });
  conn->StartReadLoop();
  conn->Done().Wait();
  // Done promises the read thread has let go: the destructor runs here and joins it, so nothing
  // of this input is still running when the next one starts.
  if (conn.use_count() != 1) __builtin_trap();
  return 0;
}
