#pragma once
// The byte streams the IDE adapter talks through: standard input and output in production,
// pipes or in-memory buffers in tests.

#include <cstddef>
#include <memory>
#include <span>
#include <string_view>

#include "base/error.h"

namespace zu::client {

class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Reads up to buf.size() bytes; 0 means the end of input.
  virtual base::Result<size_t> Read(std::span<char> buf) = 0;
};

class ByteWriter {
 public:
  virtual ~ByteWriter() = default;
  // Writes all of `data` or fails.
  virtual base::Status Write(std::string_view data) = 0;
};

// Readers and writers over a file descriptor the caller keeps owning.
std::shared_ptr<ByteReader> NewFdReader(int fd);
std::shared_ptr<ByteWriter> NewFdWriter(int fd);

}  // namespace zu::client
