#pragma once
// The target stored in a Windows reparse point that the guard follows: a symbolic link's or
// a junction's. Windows-only; included by *_windows.cc files.

#include <optional>
#include <string>
#include <string_view>

namespace zu::runner {

// The target named by the reparse data `data` (as FSCTL_GET_REPARSE_POINT returns it): an
// absolute path ("C:\dir", "\\server\share\dir") or, for a relative symbolic link, the path
// relative to the link's folder. nullopt for any other kind of reparse point or data that
// does not hold together.
std::optional<std::string> ReparseTarget(std::string_view data);

}  // namespace zu::runner
