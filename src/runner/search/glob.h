#pragma once
// Glob patterns of the search tools, turned into regular expressions over relative paths
// whose separator is "/".

#include <memory>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "base/error.h"

namespace zu::runner {

// The anchored expression for `pattern`: "**/" spans whole directory levels, "**" any
// text, "*" and "?" stay inside one path element, "{a,b}" lists literal alternatives, and
// every other character (brackets included) stands for itself.
std::string GlobToRegex(std::string_view pattern);

// globToRegex compiled, case-sensitive; the error carries the engine's text.
base::Result<std::unique_ptr<RE2>> CompileGlobRegex(std::string_view pattern);

// Whether the whole of `path` matches a compiled glob. A name that is not UTF-8 is matched
// with each bad sequence taken as one character, so "*" and "?" still cover it.
bool GlobMatches(const RE2& glob, std::string_view path);

// The text every path matching `pattern` ends with: the literal tail after its last
// wildcard or brace ("**/*.go": ".go"; "*.{c,h}": ""). Empty when that tail is not plain
// UTF-8, since a name that is not UTF-8 is matched after repair.
std::string GlobLiteralSuffix(std::string_view pattern);

// A glob compiled for testing many paths, as GlobMatches does; the literal tail turns most
// paths away before the engine runs.
class GlobMatcher {
 public:
  static base::Result<GlobMatcher> Compile(std::string_view pattern);

  bool Matches(std::string_view path) const { return path.ends_with(suffix_) && GlobMatches(*re_, path); }

 private:
  std::unique_ptr<RE2> re_;
  std::string suffix_;
};

// Compiles `expr` (RE2 syntax, UTF-8) without the engine's own logging; the error carries
// the engine's text.
base::Result<std::unique_ptr<RE2>> CompileRegex(std::string_view expr);

}  // namespace zu::runner
