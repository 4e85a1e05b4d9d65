/*
 * Works on POSIX path text, where '/' is the one separator. CleanPath is the common last step of
 * joining, taking the parent and making absolute, while BaseName cuts the text itself.
 */
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "base/path.h"

namespace zu::base {

bool IsAbs(std::string_view path) { return !path.empty() && path.front() == '/'; }

std::string CleanPath(std::string_view path) {
  std::string out = FoldElements(
      path, [](char c) { return c == '/'; }, '/');
  return out.empty() ? "." : out;
}

std::string AbsPath(std::string_view path) {
  if (IsAbs(path)) return CleanPath(path);
  std::string cwd = CurrentDir();
  // Without a current folder the path comes back unchanged: still relative and not cleaned.
  if (cwd.empty()) return std::string(path);
  return CleanPath(cwd + "/" + std::string(path));
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  return CleanPath(std::string(a) + "/" + std::string(b));
}

std::string DirName(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  // The slash is kept so that "/a" hands on "/"; an empty text would lose the root.
  return CleanPath(path.substr(0, slash + 1));
}

std::string BaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  if (path.empty()) return ".";
  if (path == "/") return "/";
  size_t slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string ToSlash(std::string_view path) { return std::string(path); }

}  // namespace zu::base
