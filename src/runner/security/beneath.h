#pragma once
// Opening what the guard let through, without letting a name change between the check and
// the use: every open starts from the workspace root held open, follows no link on the way,
// and can be asked afterwards where the opened object really is. One implementation per
// platform.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"

namespace zu::runner {

// What an entry is opened for.
enum class OpenAs : uint8_t {
  kReadFile,  // reading; a FIFO or device can neither block the open nor become the controlling terminal
  kReadAny,   // reading a file or listing a folder, whichever it turns out to be
  kDir,       // a folder to open, make or replace entries in (no read access needed)
};

// The workspace root, held open for the guard's life so that every later open starts from
// this very folder.
base::Result<base::UniqueFd> OpenWorkspaceRoot(const std::string& root);

// Opens `rel` below the folder `rootFd` (whose path is `rootPath`), following no link at
// all: a link met on the way, one that appeared after the path was resolved, fails with
// ELOOP; a component that is no folder with ENOTDIR. `rel` is relative and clean ("" is the
// root itself; no "." or ".." components). Errors name the full path.
base::Result<base::UniqueFd> OpenBelow(int rootFd, const std::string& rootPath, std::string_view rel, OpenAs how);

// Opens the entry `name` of the open folder `dirFd` without following a link (ELOOP for a
// link). `path` is its full path, for errors.
base::Result<base::UniqueFd> OpenEntryAt(int dirFd, std::string_view name, const std::string& path, OpenAs how);

// Makes the folder `name` in `dirFd` with `mode` (an existing one is fine) and opens it, no
// link followed.
base::Result<base::UniqueFd> MakeDirAt(int dirFd, std::string_view name, const std::string& path, int mode);

// Where the object open on `fd` is now, links resolved and in the platform's clean form;
// "" when the system cannot tell.
std::string OpenedRealPath(int fd);

// Whether what OpenBelow and OpenEntryAt open from a folder is, by the system's own
// guarantee, below that folder and reached through no link: then an object opened from the
// held workspace root by the resolved path's own names needs no second look at where it is.
bool OpensStayBelow();

// Whether the folder open on `fd` has been removed (a workspace deleted and made anew leaves
// the held one empty and nameless).
bool IsRemovedFolder(int fd);

// Whether an open failed because what it met was not what the guard saw: a link, or a
// file where a folder was.
bool IsChangedUnderfoot(const base::Error& err);

}  // namespace zu::runner
