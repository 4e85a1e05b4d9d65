#include "base/fs.h"
#include "runner/security/path_rules.h"

namespace zu::runner {

bool IsAbsolutePath(std::string_view path) { return !path.empty() && path.front() == '/'; }

// Splits on "/" only: here a backslash is an ordinary file-name character.
PathParts SplitPathParts(std::string_view path) {
  PathParts out;
  if (IsAbsolutePath(path)) out.root.assign(1, '/');  // not = "/": GCC 12 at -O3 warns falsely (-Wrestrict)
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) out.components.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string JoinComponent(const std::string& prefix, std::string_view component) {
  std::string next = prefix;
  if (next.empty() || next.back() != '/') next += '/';
  next += component;
  return next;
}

std::optional<std::string_view> AfterHomePrefix(std::string_view path) {
  if (!path.starts_with("~/")) return std::nullopt;
  return path.substr(2);
}

bool IsSameOrBelow(std::string_view root, std::string_view path) {
  if (path == root) return true;
  std::string withSep(root);
  if (withSep.empty() || withSep.back() != '/') withSep += '/';
  return path.starts_with(withSep);
}

bool IsWithin(std::string_view root, std::string_view path) {
  return IsSameOrBelow(base::CleanPath(root), base::CleanPath(path));
}

// A POSIX path has no hosts, devices or volumes in its text: "/dev/tty" and "//host/x" are
// ordinary paths that the guard resolves and checks like any other.
bool NamesOutsideByText(std::string_view /*root*/, std::string_view /*path*/) { return false; }

}  // namespace zu::runner
