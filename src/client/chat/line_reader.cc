/*
 * Cuts a descriptor's byte stream into lines, keeping bytes read past one LF in the buffer for the
 * following call.
 */
#include "client/chat/line_reader.h"

#include <span>

#include "base/fd_io.h"
#include "base/fs.h"

namespace zu::client {

base::Result<std::optional<std::string>> LineReader::Next() {
  size_t searched = start_;
  for (;;) {
    size_t lf = buf_.find('\n', searched);
    if (lf != std::string::npos) {
      size_t end = lf;
      if (end > start_ && buf_[end - 1] == '\r') --end;
      std::string line = buf_.substr(start_, end - start_);
      start_ = lf + 1;
      return line;
    }
    // Bytes already scanned hold no LF, so the next pass looks only at what the read adds.
    searched = buf_.size();
    if (buf_.size() - start_ >= kMaxLine) {
      return base::Fail("read input: line longer than " + std::to_string(kMaxLine - 1) + " bytes");
    }
    if (eof_) {
      if (start_ == buf_.size()) return std::nullopt;
      std::string line = buf_.substr(start_);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      start_ = buf_.size();
      return line;
    }
    // Drop what was handed out before the buffer grows, so it never holds more than one line.
    if (start_ > 0) {
      buf_.erase(0, start_);
      searched -= start_;
      start_ = 0;
    }
    char chunk[4096];
    // Never 0, which would read as end of input: the length check leaves at most 65535 bytes
    // pending, and room is then 1.
    size_t room = kMaxLine - buf_.size();
    auto n = base::ReadSome(fd_, std::span(chunk, room < sizeof chunk ? room : sizeof chunk));
    if (!n) return base::Fail("read input: " + base::ErrnoText(n.error().As<base::SysErrno>()->value));
    if (*n == 0) {
      // The next pass hands out an unterminated last line first.
      eof_ = true;
      continue;
    }
    buf_.append(chunk, *n);
  }
}

}  // namespace zu::client
