#pragma once
// Text at the Windows API boundary: the system speaks UTF-16 and numbered errors, zu speaks
// UTF-8 and words. Windows-only; included by *_windows.cc files.

#include <string>
#include <string_view>

#include "base/error.h"

namespace zu::base {

// UTF-8 to UTF-16; invalid bytes become U+FFFD, as the system's converter makes them.
std::wstring Widen(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string Narrow(std::wstring_view text);
// The system's message for a Windows error code, first letter in lower case and without the
// trailing period and line end, e.g. "the system cannot find the file specified"; a code
// without a message reads "error N".
std::string SystemErrorText(unsigned long code);
// The errno value closest to a Windows error code, for errors that carry SysErrno.
int ErrnoFromSystemError(unsigned long code);
// PathError for a Windows error code: "OP PATH: the system's message", carrying the nearest
// errno (SysErrno) so callers tell a missing file from a refusal as on POSIX.
Error SystemPathError(std::string_view op, std::string_view path, unsigned long code);

}  // namespace zu::base
