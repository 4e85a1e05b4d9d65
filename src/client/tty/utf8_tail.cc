#include "client/tty/utf8_tail.h"

namespace zu::client {

size_t CompleteUtf8Prefix(std::string_view bytes) {
  const size_t n = bytes.size();
  // A character has at most four bytes, so an unfinished one starts in the last three.
  for (size_t back = 1; back <= 3 && back <= n; ++back) {
    auto b = static_cast<unsigned char>(bytes[n - back]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte: keep looking for the lead
    size_t want = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      want = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      want = 3;
    } else if (b >= 0xF0 && b <= 0xF4) {
      want = 4;
    }
    return want > back ? n - back : n;
  }
  return n;
}

}  // namespace zu::client
