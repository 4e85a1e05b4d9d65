// The Grep engine against the plain per-line search: the first line of the input is the
// pattern, the rest the file's content; both must report exactly the same lines.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "grep_reference.h"
#include "runner/search/glob.h"
#include "runner/search/grep.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte picks the match limit, so that stopping early is exercised too.
  size_t limit = data[0] % 4 == 0 ? 1 + data[0] % 3 : 1000;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  size_t nl = in.find('\n');
  if (nl == std::string_view::npos || nl > 256) return 0;
  std::string_view pattern = in.substr(0, nl);
  std::string_view content = in.substr(nl + 1);
  auto fast = zu::runner::GrepMatcher::Compile(pattern);
  auto plain = zu::runner::CompileRegex(pattern);
  if (fast.has_value() != plain.has_value()) __builtin_trap();
  if (!plain) return 0;
  std::string a, b;
  size_t na = 0, nb = 0;
  fast->SearchContent("f", content, a, na, limit);
  zu::runner::searchtest::ReferenceSearch(**plain, "f", content, b, nb, limit);
  if (a != b || na != nb) __builtin_trap();
  return 0;
}
