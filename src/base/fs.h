#pragma once
// The file system and the account as every subsystem sees them: home, temporary and current
// directories, the user's account name, whole-file reads and owner-only folders.
// fs_posix.cc asks the POSIX system; fs.cc holds the portable error texts.

#include <string>
#include <string_view>

#include "base/error.h"
// Most users of these facts also build paths; the lexical rules live in path.h.
#include "base/path.h"

namespace zu::base {

// $HOME when set and not empty, else the effective user's password-database entry; "" when neither.
std::string HomeDir();
// The effective user's account name from the password database, else $USER.
std::string CurrentUserName();
// The current working directory, or "" when it cannot be determined.
std::string CurrentDir();
// The system temporary directory: $TMPDIR when set, else "/tmp".
std::string TempDir();

// Whole-file read; the error text is "open PATH: reason" as the system gives it.
Result<std::string> ReadFile(const std::string& path);
// Creates `dir` and its missing parents, each with `mode` (0700: owner only); an existing
// directory is left as it is. The error is "mkdir DIR: reason" (SysErrno).
[[nodiscard]] Status MkdirAll(const std::string& dir, int mode);

// The text of an errno value, e.g. "no such file or directory" (lower case, like the system's messages).
std::string ErrnoText(int err);
// An error "OP PATH: reason" for the current errno, carrying the errno as its typed part.
Error PathError(std::string_view op, std::string_view path, int err);

// Typed part of PathError: the errno, so callers can tell ENOENT from EACCES.
struct SysErrno {
  int value;
};

}  // namespace zu::base
