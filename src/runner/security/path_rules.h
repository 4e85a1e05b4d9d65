#pragma once
// How this platform writes paths, as far as the guard needs to know: which paths are
// absolute, where their root ends, how they split into components, how a path relative to
// the home directory begins, when one path lies within another, and which paths cannot lie
// within the workspace whatever the file system holds. One implementation per platform.

#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace zu::runner {

// Whether `path` starts at a root rather than at the current directory.
bool IsAbsolutePath(std::string_view path);

// `path` taken apart: its root ("" when relative) and its components in order, separators
// and empty components dropped.
struct PathParts {
  std::string root;
  std::deque<std::string> components;
};
PathParts SplitPathParts(std::string_view path);

// `prefix` (a root or an absolute path) with one more component.
std::string JoinComponent(const std::string& prefix, std::string_view component);

// What follows a leading "~" and separator ("~/src" gives "src"); nullopt for any other
// path, "~" alone and "~user/x" among them.
std::optional<std::string_view> AfterHomePrefix(std::string_view path);

// Whether `relative` (a path below a workspace, in either separator) is something git runs or
// obeys on the user's next command: below a ".git" folder, "hooks" or anything in it,
// "config", or "info/attributes"; any letter case.
bool RunsLaterInGit(std::string_view relative);

// Whether `path` is `root` or lies below it, both already clean and compared as given.
bool IsSameOrBelow(std::string_view root, std::string_view path);

// Whether `path` is `root` or lies below it, compared after cleaning with the platform's
// rule for letter case ("/ws2/a" is not within "/ws"; here "/WS/a" is not either).
bool IsWithin(std::string_view root, std::string_view path);

// Whether `path` (absolute, or relative to `root`) names, by its text alone, something that
// cannot lie within the folder `root` (absolute and clean; "" when unknown): another host, a
// device, another volume, or a place the system reads against another current folder. The
// guard asks this before anything else touches the file system, so that nothing such a path
// names is ever opened or even probed. Never true where paths have no such forms (POSIX).
bool NamesOutsideByText(std::string_view root, std::string_view path);

}  // namespace zu::runner
