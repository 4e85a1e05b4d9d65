#pragma once
// What kind of entry an open descriptor is: the file tools read and replace regular files
// only, since a FIFO or a device can block a call for ever or hand out endless bytes. One
// implementation per platform.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zu::runner {

enum class FileKind : uint8_t { kRegular, kDirectory, kFifo, kSocket, kCharDevice, kBlockDevice, kOther };

// The kind of the object open on `fd`; kOther when it cannot be asked.
FileKind KindOf(int fd);
// The kind given by a status mode (st_mode).
FileKind KindOfMode(unsigned mode);

// "OP PATH: not a regular file (a FIFO)", with EINVAL as its errno.
base::Error NotRegularFile(std::string_view op, const std::string& path, FileKind kind);

}  // namespace zu::runner
