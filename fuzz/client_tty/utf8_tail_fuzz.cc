// The terminal client's keyboard path: input arrives in reads of any size and each read is
// sent up to its last whole UTF-8 character, the rest carried to the next. Whatever the
// bytes and the read sizes, the pieces sent add up to the input exactly, and when the input
// is valid UTF-8 every piece is too (the gateway would turn a split character into U+FFFD).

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
    if (zu::client::CompleteUtf8Prefix(piece) != piece.size()) Fail("a sent piece ends in a held-back tail");
    sent.append(piece);
    carry.erase(0, complete);
  }
  sent.append(carry);
  if (sent != input) Fail("the pieces sent differ from the input");
  return 0;
}
