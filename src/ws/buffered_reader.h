#pragma once
// The connection's one reader: created for the handshake answer and kept for every frame,
// so bytes that arrived right behind the answer are not lost.

#include <cstddef>
#include <memory>
#include <string>

#include "ws/transport.h"

namespace zu::ws {

class BufferedReader {
 public:
  static constexpr size_t kSize = 32768;

  explicit BufferedReader(Transport& transport) : transport_(transport), buf_(new char[kSize]) {}

  // Every read waits at most until this deadline (none: no limit).
  void SetDeadline(Deadline deadline) { deadline_ = deadline; }

  // Reads up to and including the next LF; fails when the line grows past `maxLen`.
  base::Result<std::string> ReadLine(size_t maxLen);
  // Fills `dst` with exactly `n` bytes.
  base::Status ReadFull(char* dst, size_t n);
  // One read: what is buffered, or else a single read of the transport; at most `n` bytes.
  base::Result<size_t> ReadSome(char* dst, size_t n);
  size_t Buffered() const { return end_ - start_; }

 private:
  base::Status Fill();

  Transport& transport_;
  std::unique_ptr<char[]> buf_;
  size_t start_ = 0;
  size_t end_ = 0;
  Deadline deadline_;
};

}  // namespace zu::ws
