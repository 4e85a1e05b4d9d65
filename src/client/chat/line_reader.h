#pragma once
// Reads the user's input line by line from a file descriptor.

#include <cstddef>
#include <optional>
#include <string>

#include "base/error.h"

namespace zu::client {

class LineReader {
 public:
  // A line may hold at most kMaxLine - 1 bytes before its LF.
  static constexpr size_t kMaxLine = 65536;

  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its LF and without a CR right before it; a last line without LF
  // counts too. nullopt at the end of input; an error on a read failure or a line too long.
  base::Result<std::optional<std::string>> Next();

 private:
  int fd_;
  std::string buf_;
  size_t start_ = 0;  // first byte of buf_ not yet handed out
  bool eof_ = false;
};

}  // namespace zu::client
