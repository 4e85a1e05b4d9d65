#include "ws/buffered_reader.h"

#include <algorithm>
#include <cstring>

namespace zu::ws {

base::Status BufferedReader::Fill() {
  if (start_ == end_) start_ = end_ = 0;
  auto n = transport_.Read(buf_.get() + end_, kSize - end_, deadline_);
  if (!n) return base::Fail(n.error());
  end_ += *n;
  return {};
}

base::Result<std::string> BufferedReader::ReadLine(size_t maxLen) {
  std::string line;
  while (true) {
    const char* begin = buf_.get() + start_;
    const void* lf = std::memchr(begin, '\n', end_ - start_);
    const size_t take = lf != nullptr ? static_cast<size_t>(static_cast<const char*>(lf) - begin) + 1 : end_ - start_;
    if (line.size() + take > maxLen) return base::Fail("ws: response line too long");
    line.append(begin, take);
    start_ += take;
    if (lf != nullptr) return line;
    // Buffer emptied: start over at its front so a long line keeps whole reads.
    start_ = end_ = 0;
    if (auto st = Fill(); !st) return base::Fail(st.error());
  }
}

base::Status BufferedReader::ReadFull(char* dst, size_t n) {
  while (n > 0) {
    if (start_ < end_) {
      const size_t k = std::min(n, end_ - start_);
      std::memcpy(dst, buf_.get() + start_, k);
      start_ += k;
      dst += k;
      n -= k;
      continue;
    }
    if (n >= kSize) {
      // Large reads go straight to the caller's memory, as the buffer would only add a copy.
      auto r = transport_.Read(dst, n, deadline_);
      if (!r) return base::Fail(r.error());
      dst += *r;
      n -= *r;
      continue;
    }
    if (auto st = Fill(); !st) return st;
  }
  return {};
}

base::Result<size_t> BufferedReader::ReadSome(char* dst, size_t n) {
  if (n == 0) return size_t{0};
  if (start_ == end_) {
    if (n >= kSize) return transport_.Read(dst, n, deadline_);
    if (auto st = Fill(); !st) return base::Fail(st.error());
  }
  const size_t k = std::min(n, end_ - start_);
  std::memcpy(dst, buf_.get() + start_, k);
  start_ += k;
  return k;
}

}  // namespace zu::ws
