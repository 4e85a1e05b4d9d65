#pragma once
// Writing the files the agent changes and the directories that hold them. One
// implementation per platform.

#include <string>
#include <string_view>

#include "base/error.h"

namespace zu::runner {

// Replaces the file at `path` with `data`. A new file is created with `mode` (under the
// umask). An existing one is refused exactly when opening it for writing is refused (a
// read-only file stays read-only); it keeps its permission bits, owner and group, and its
// new content goes to a temporary file beside it that is renamed over it only when
// complete, so a failed write leaves the old content in place. The file is written in place
// instead where a rename would change more than its content: it has other names (hard
// links), its owner or group cannot be given to the temporary file (another user's file
// written through group permission), or no temporary file can be made beside it (a folder
// the user may not write to). A symbolic link in the last component is refused. Errors
// name `path` and carry base::SysErrno.
base::Status WriteFileNoFollow(const std::string& path, std::string_view data, int mode);

// The same for the entry `name` of the open folder `dirFd`, whose full path is `path`: the
// file, its temporary beside it and the rename all stay in that very folder, whatever its
// name leads to meanwhile. Only a regular file is replaced; any other kind is refused.
base::Status WriteFileAt(int dirFd, const std::string& name, const std::string& path, std::string_view data, int mode);

// An error of base::AtomicFileWriter, which names its temporary file ("rename TMP PATH:
// reason"), reworded to name `path` with the same operation and reason, as when the file was
// written directly: the agent asked about `path`. For the platforms' writers.
base::Error NameWriteTarget(const base::Error& err, const std::string& path);

// Creates `dir` and its missing parents with `mode`; errors carry base::SysErrno.
base::Status MakeDirs(const std::string& dir, int mode);

}  // namespace zu::runner
