// The terminal client's keyboard path: input arrives in reads of any size and each read is
// sent up to its last whole UTF-8 character, the rest carried to the next. Whatever the
// bytes and the read sizes, the pieces sent add up to the input exactly, only a character
// that later bytes could still finish is held back, and when the input is valid UTF-8 every
// piece is too (the gateway would turn a split character into U+FFFD).

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "client/tty/utf8_tail.h"

namespace {

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

// Whether `tail` is the start of a character that more bytes could finish: a lead byte that
// announces more bytes than it has, followed only by continuation bytes.
bool CouldStillComplete(std::string_view tail) {
  const auto lead = static_cast<unsigned char>(tail[0]);
  size_t want = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    want = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    want = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    want = 4;
  }
  if (tail.size() >= want) return false;
  for (size_t i = 1; i < tail.size(); ++i) {
    if ((static_cast<unsigned char>(tail[i]) & 0xC0) != 0x80) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses the read sizes; the rest is what the user typed.
  const unsigned step = 1 + data[0] % 8;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const bool valid = zu::base::ValidUtf8(input);

  std::string carry;
  std::string sent;
  for (size_t pos = 0; pos < input.size(); pos += step) {
    carry.append(input.substr(pos, step));
    const size_t complete = zu::client::CompleteUtf8Prefix(carry);
    if (complete > carry.size()) Fail("prefix longer than the bytes");
    if (carry.size() - complete > 3) Fail("more than a character's tail held back");
    const std::string_view piece = std::string_view(carry).substr(0, complete);
    if (valid && !zu::base::ValidUtf8(piece)) Fail("a valid input was split inside a character");
    sent.append(piece);
    carry.erase(0, complete);
    if (!carry.empty() && !CouldStillComplete(carry)) Fail("held back bytes that no later byte can complete");
  }
  sent.append(carry);
  if (sent != input) Fail("the pieces sent differ from the input");
  return 0;
}
