#pragma once
// Opening an entry relative to an open folder, as openat does on POSIX: the name is looked up
// in that very folder, whatever the folder's path leads to by then. Windows-only; included by
// *_windows.cc files.

#include <windows.h>

#include <expected>
#include <string>
#include <string_view>

namespace zu::runner {

// Opens `name` (one component; "" is the folder itself) in the folder `dir` with `access`,
// `disposition` (FILE_OPEN, FILE_CREATE, FILE_OPEN_IF) and `options` (FILE_DIRECTORY_FILE,
// FILE_NON_DIRECTORY_FILE or 0); a reparse point is opened itself, never followed. Returns the
// handle or the Windows error code.
std::expected<HANDLE, unsigned long> OpenRelative(HANDLE dir, std::wstring_view name, ACCESS_MASK access,
                                                  unsigned long disposition, unsigned long options);

// Renames the open entry `file` to `name` (one component) in the folder `dir`, replacing
// what is there: by handle, relative to the folder. 0 or the Windows error code.
unsigned long RenameRelative(HANDLE file, HANDLE dir, std::wstring_view name);

// Whether the open entry is one the guard treats as a link: a symbolic link, a junction, or
// a reparse point whose kind cannot be read. Cloud placeholders and the like are the files
// they look like.
bool IsLinkHandle(HANDLE h);

// The system's own final name of the open entry, without the long-path prefix and cleaned
// ("C:\dir\f", "\\server\share\f"); "" when it cannot be had.
std::string FinalPathOfHandle(HANDLE h);

}  // namespace zu::runner
