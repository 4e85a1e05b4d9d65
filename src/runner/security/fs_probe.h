#pragma once
// What the path guard asks of the file system: an entry's kind without following links, a
// link's target, and a path with every link resolved. One implementation per platform.

#include <string>

#include "base/error.h"

namespace zu::runner {

enum class EntryKind {
  kMissing,  // no such entry, or a component on the way is missing or not a directory
  kLink,     // a symbolic link (or what the platform reports as one)
  kOther,    // anything else: file, directory, device
};

// The kind of the entry at `path`, links not followed. Other failures are errors naming the
// operation and the path ("lstat PATH: reason").
base::Result<EntryKind> ProbeEntry(const std::string& path);

// The target of the link at `path`, as stored ("readlink PATH: reason" on failure).
base::Result<std::string> ReadLinkTarget(const std::string& path);

// `path` with every link resolved, or "" when that fails (a missing entry, a loop, no
// permission).
std::string RealPathOrEmpty(const std::string& path);

}  // namespace zu::runner
