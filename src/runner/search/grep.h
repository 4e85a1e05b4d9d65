#pragma once
// The Grep engine: which lines of a text match a regular expression, found on the whole
// buffer at once but with exactly the result of testing each line on its own.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <re2/re2.h>

#include "base/error.h"
#include "runner/search/literals.h"

namespace zu::runner {

// Files larger than this are not searched.
inline constexpr size_t kGrepMaxFileBytes = 2097152;

class GrepMatcher {
 public:
  // `pattern` in RE2 syntax, as it is to be searched ("(?i)" already in front when asked
  // for). The error carries the engine's text.
  static base::Result<GrepMatcher> Compile(std::string_view pattern);

  // Whether `line` (no "\n" in it) matches anywhere.
  bool MatchesLine(std::string_view line) const;

  // Appends "name:number:text" for each matching line of `content` (split at every "\n",
  // a "\r" before it kept) to `out`, separated by "\n", counting in `count` and stopping
  // when it reaches `limit`. Content with a zero byte or invalid UTF-8 adds nothing.
  void SearchContent(std::string_view name, std::string_view content, std::string& out, size_t& count,
                     size_t limit) const;

 private:
  std::unique_ptr<RE2> line_;
  // The same expression in multi-line mode, when a search over the whole buffer cannot
  // miss a line that matches on its own; it only proposes lines, line_ decides.
  std::unique_ptr<RE2> buffer_;
  std::optional<LiteralScanner> literals_;
};

// Whether `s` holds no zero byte and is valid UTF-8 (no overlong forms, no surrogates).
bool IsSearchableText(std::string_view s);

}  // namespace zu::runner
