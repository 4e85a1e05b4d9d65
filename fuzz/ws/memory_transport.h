#pragma once
// A transport that serves a fuzz input as if the server had sent it, in pieces whose sizes
// come from the input itself, so message boundaries fall everywhere in the reader's buffer.
// Writes are swallowed.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "ws/transport.h"

namespace zu::ws::fuzzing {

class MemoryTransport : public Transport {
 public:
  MemoryTransport(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  base::Result<size_t> Read(char* buf, size_t n, Deadline) override {
    if (pos_ >= size_) return base::Fail(base::Error::From(kEof));
    size_t piece = std::min({n, size_ - pos_, size_t{1} + data_[pos_ % size_] * 7});
    std::memcpy(buf, data_ + pos_, piece);
    pos_ += piece;
    return piece;
  }
  base::Status Write(std::string_view, Deadline) override { return {}; }
  base::Status Close() override { return {}; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_ = 0;
};

}  // namespace zu::ws::fuzzing
