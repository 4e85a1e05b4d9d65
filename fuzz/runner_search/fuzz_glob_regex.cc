// compileGlobRegex on any text: it must not crash, a pattern of valid UTF-8 must compile,
// and a pattern without wildcards or braces must match exactly its own text, also through
// the matcher that tests the literal tail first.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/strings.h"
#include "runner/search/glob.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view pattern(reinterpret_cast<const char*>(data), size);
  auto re = zu::runner::CompileGlobRegex(pattern);
  if (!zu::base::ValidUtf8(pattern) || size > 4096) return 0;
  if (!re) __builtin_trap();
  if (pattern.find_first_of("*?{") != std::string_view::npos) return 0;
  std::string plain(pattern);
  for (char& c : plain) {
    if (c == '\\') c = '/';
  }
  if (plain.starts_with("./")) plain.erase(0, 2);
  if (!zu::runner::GlobMatches(**re, plain)) __builtin_trap();
  auto matcher = zu::runner::GlobMatcher::Compile(pattern);
  if (!matcher || !matcher->Matches(plain)) __builtin_trap();
  return 0;
}
