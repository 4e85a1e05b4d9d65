#pragma once
// Reading an open file a piece at a time, so a file of any size costs one buffer.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zu::runner {

// Large enough that hashing and scanning run at memory speed, small beside any limit.
inline constexpr size_t kFilePieceBytes = size_t{256} << 10;

// Reads `fd` from where it stands to its end, handing each piece to `take`, which returns
// false to stop early. Returns whether the end was reached; errors are "read PATH: reason".
base::Result<bool> ReadPieces(int fd, const std::string& path, const std::function<bool(std::string_view)>& take);

// A read error of base::ReadSome, which names no file, as "read PATH: reason".
base::Error ReadFailure(const base::Error& err, const std::string& path);

}  // namespace zu::runner
