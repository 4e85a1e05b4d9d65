#include "base/fs.h"
#include "base/strings.h"
#include "runner/security/path_rules.h"

namespace zu::runner {
namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

// Length of the root: "C:\", "\\host\share\" or a lone leading separator; 0 when relative.
size_t RootLen(std::string_view path) {
  if (path.size() >= 3 && path[1] == ':' && IsSep(path[2])) return 3;
  if (path.size() >= 2 && IsSep(path[0]) && IsSep(path[1])) {
    size_t n = 2;
    for (int part = 0; part < 2 && n < path.size(); ++part) {
      while (n < path.size() && !IsSep(path[n])) ++n;
      if (n < path.size()) ++n;
    }
    return n;
  }
  return 0;
}

}  // namespace

bool IsAbsolutePath(std::string_view path) { return base::IsAbs(path); }

// Both separators split: Windows takes "/" for "\".
PathParts SplitPathParts(std::string_view path) {
  PathParts out;
  size_t i = 0;
  if (IsAbsolutePath(path)) {
    i = RootLen(path);
    out.root = std::string(path.substr(0, i));
    for (char& c : out.root) {
      if (c == '/') c = '\\';
    }
    if (!out.root.empty() && !IsSep(out.root.back())) out.root += '\\';
  }
  while (i <= path.size()) {
    size_t j = i;
    while (j < path.size() && !IsSep(path[j])) ++j;
    if (j > i) out.components.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string JoinComponent(const std::string& prefix, std::string_view component) {
  std::string next = prefix;
  if (next.empty() || !IsSep(next.back())) next += '\\';
  next += component;
  return next;
}

std::optional<std::string_view> AfterHomePrefix(std::string_view path) {
  if (path.size() < 2 || path[0] != '~' || !IsSep(path[1])) return std::nullopt;
  return path.substr(2);
}

bool IsSameOrBelow(std::string_view root, std::string_view path) {
  if (path == root) return true;
  std::string withSep(root);
  if (withSep.empty() || !IsSep(withSep.back())) withSep += '\\';
  return path.starts_with(withSep);
}

// Windows file names are compared without letter case.
bool IsWithin(std::string_view root, std::string_view path) {
  return IsSameOrBelow(base::ToLower(base::CleanPath(root)), base::ToLower(base::CleanPath(path)));
}

}  // namespace zu::runner
