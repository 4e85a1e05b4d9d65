#pragma once
// Reading a range of lines of a file of any size in bounded memory: the whole file is
// hashed and its lines counted as it streams past, and only the requested lines are kept,
// up to a budget of wire text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

namespace zu::runner {

// Most of a Read's output, in bytes of the JSON text it becomes: of the order of the
// Bash and Grep caps, and far below the 4 MB a WebSocket message may hold.
inline constexpr size_t kReadMaxOutputBytes = 2097152;

struct LineRange {
  std::string text;          // the kept lines joined with "\n", at most the budget as wire text
  std::string sha256;        // of the whole file
  int64_t totalLines = 0;    // pieces between "\n"; an empty file has one
  int64_t endLine = 0;       // number of the last line kept (as a whole or cut)
  uint64_t totalBytes = 0;   // bytes read in all
  bool truncated = false;    // the requested lines did not all fit
  bool lastLineCut = false;  // ...and the last kept line is only its beginning
};

// Reads the open regular file `fd` to its end. `first` is the 0-based index of the first
// line wanted, `limit` how many (nullopt: to the end); `budget` bounds `text` as wire
// text. Errors are "read PATH: reason".
base::Result<LineRange> ReadLineRange(int fd, const std::string& path, int64_t first, std::optional<int64_t> limit,
                                      size_t budget);

}  // namespace zu::runner
