#pragma once
// File-system and account facts used across subsystems.

#include <string>
#include <string_view>

#include "base/error.h"

namespace zu::base {

// $HOME when set and not empty, else the effective user's password-database entry; "" when neither.
std::string HomeDir();
// The effective user's account name from the password database, else $USER.
std::string CurrentUserName();
// The current working directory, or "" when it cannot be determined.
std::string CurrentDir();
// `path` made absolute against the current directory and cleaned; `path` unchanged on failure.
std::string AbsPath(std::string_view path);
// Lexical clean: no ".", "..", doubled or trailing "/" (Go's path/filepath.Clean on POSIX).
std::string CleanPath(std::string_view path);
std::string JoinPath(std::string_view a, std::string_view b);
std::string DirName(std::string_view path);
std::string BaseName(std::string_view path);
// The system temporary directory: $TMPDIR when set, else "/tmp".
std::string TempDir();

// Whole-file read; the error text is "open PATH: reason" as the system gives it.
Result<std::string> ReadFile(const std::string& path);
// The text of an errno value, e.g. "no such file or directory" (lower case, like the system's messages).
std::string ErrnoText(int err);
// An error "OP PATH: reason" for the current errno, carrying the errno as its typed part.
Error PathError(std::string_view op, std::string_view path, int err);

// Typed part of PathError: the errno, so callers can tell ENOENT from EACCES.
struct SysErrno {
  int value;
};

}  // namespace zu::base
