#pragma once
// Logs we only add to (an IDE session's history): each record is one write at the file's
// end, so a crash leaves at most the last record cut short, and nothing is ever rewritten.
// append_file_posix.cc opens with O_APPEND; append_file_windows.cc with append-only access.

#include <string>
#include <string_view>

#include "base/error.h"

namespace zu::base {

// Adds `data` at the end of `path` in one write, creating the file owner-only (0600; on
// Windows an access list for the current user alone) when it is missing. A link at `path`
// is not followed. Errors are "open PATH: reason" or "write PATH: reason" (SysErrno).
[[nodiscard]] Status AppendToFile(const std::string& path, std::string_view data);

}  // namespace zu::base
