#pragma once
// Path rules, lexical only (no file is looked at): what is absolute, how paths are cleaned,
// joined and split. path_posix.cc has the POSIX rules, path_windows.cc the Windows rules.

#include <string>
#include <string_view>

namespace zu::base {

// Whether `path` is absolute on this platform ("/..." here).
bool IsAbs(std::string_view path);
// `path` made absolute against the current directory and cleaned; `path` unchanged when the
// current directory cannot be determined.
std::string AbsPath(std::string_view path);
// Lexical clean: no ".", "..", doubled or trailing separators (Go's path/filepath.Clean).
std::string CleanPath(std::string_view path);
// The element folding both platforms' CleanPath share: `path` split wherever `isSep` says,
// empty and "." elements dropped, ".." folded into its parent (kept at the front of a relative
// path, dropped at the root), joined by `sep`, with `sep` in front when `path` begins with a
// separator; "" when nothing is left. Volumes are the caller's.
std::string FoldElements(std::string_view path, bool (*isSep)(char), char sep);
// `a` and `b` joined by one separator and cleaned; an empty side is left out.
std::string JoinPath(std::string_view a, std::string_view b);
// Everything but the last element, cleaned; "." when there is no separator.
std::string DirName(std::string_view path);
// The last element, trailing separators ignored; "." for "", "/" for the root.
std::string BaseName(std::string_view path);
// `path` with "/" for each of the platform's separators, as results shown to the agent are
// written everywhere ("\" is an ordinary character in a POSIX name and stays).
std::string ToSlash(std::string_view path);

}  // namespace zu::base
