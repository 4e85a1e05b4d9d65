#include "runner/search/glob.h"

#include <string>

#include "base/strings.h"

namespace zu::runner {
namespace {

// The engine's special characters get a backslash (as Go's QuoteMeta would), NUL a hex
// escape; everything else stands for itself.
void AppendLiteral(std::string& out, std::string_view text) {
  static constexpr std::string_view kSpecial = "\\.+*?()|[]{}^$";
  for (char c : text) {
    if (c == '\0') {
      out += "\\x00";
      continue;
    }
    if (kSpecial.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
}

}  // namespace

std::string GlobToRegex(std::string_view pattern) {
  std::string p(pattern);
  for (char& c : p) {
    if (c == '\\') c = '/';
  }
  std::string_view rest = p;
  if (rest.starts_with("./")) rest.remove_prefix(2);

  std::string out = "^";
  out.reserve(rest.size() * 2 + 8);
  for (size_t i = 0; i < rest.size();) {
    char c = rest[i];
    if (c == '*' && i + 1 < rest.size() && rest[i + 1] == '*') {
      if (i + 2 < rest.size() && rest[i + 2] == '/') {
        out += "(?:.*/)?";
        i += 3;
      } else {
        out += ".*";
        i += 2;
      }
    } else if (c == '*') {
      out += "[^/]*";
      ++i;
    } else if (c == '?') {
      out += "[^/]";
      ++i;
    } else if (c == '{') {
      size_t close = rest.find('}', i + 1);
      if (close == std::string_view::npos) {
        out += "\\{";
        ++i;
        continue;
      }
      std::string_view inner = rest.substr(i + 1, close - i - 1);
      out += "(?:";
      for (size_t start = 0;;) {
        size_t comma = inner.find(',', start);
        AppendLiteral(out, inner.substr(start, comma == std::string_view::npos ? inner.npos : comma - start));
        if (comma == std::string_view::npos) break;
        out += '|';
        start = comma + 1;
      }
      out += ')';
      i = close + 1;
    } else {
      AppendLiteral(out, rest.substr(i, 1));
      ++i;
    }
  }
  out += '$';
  return out;
}

std::string GlobLiteralSuffix(std::string_view pattern) {
  const size_t last = pattern.find_last_of("*?{}");
  std::string tail(last == std::string_view::npos ? pattern : pattern.substr(last + 1));
  for (char& c : tail) {
    if (c == '\\') c = '/';
  }
  // Without any wildcard the "./" in front is dropped; after "**" a "/" is optional ("**/a"
  // matches "a"). A shorter tail is always safe: every match still ends with it.
  if (last == std::string_view::npos) {
    while (tail.starts_with("./")) tail.erase(0, 2);
  } else if (tail.starts_with('/')) {
    tail.erase(0, 1);
  }
  // The repair of a name that is not UTF-8 writes U+FFFD, which such a tail could match.
  if (!base::ValidUtf8(tail) || tail.find("\xEF\xBF\xBD") != std::string::npos) return "";
  return tail;
}

base::Result<GlobMatcher> GlobMatcher::Compile(std::string_view pattern) {
  auto re = CompileGlobRegex(pattern);
  if (!re) return base::Fail(re.error());
  GlobMatcher m;
  m.re_ = std::move(*re);
  m.suffix_ = GlobLiteralSuffix(pattern);
  return m;
}

base::Result<std::unique_ptr<RE2>> CompileRegex(std::string_view expr) {
  RE2::Options opts;
  opts.set_log_errors(false);
  auto re = std::make_unique<RE2>(re2::StringPiece(expr.data(), expr.size()), opts);
  if (!re->ok()) return base::Fail(re->error());
  return re;
}

bool GlobMatches(const RE2& glob, std::string_view path) {
  if (!base::ValidUtf8(path)) {
    std::string valid = base::ToValidUtf8(path);
    return RE2::FullMatch(valid, glob);
  }
  return RE2::FullMatch(re2::StringPiece(path.data(), path.size()), glob);
}

base::Result<std::unique_ptr<RE2>> CompileGlobRegex(std::string_view pattern) {
  return CompileRegex(GlobToRegex(pattern));
}

}  // namespace zu::runner
