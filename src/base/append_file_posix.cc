#include <fcntl.h>

#include <cerrno>

#include "base/append_file.h"
#include "base/fd_io.h"
#include "base/fs.h"
#include "base/unique_fd.h"

namespace zu::base {

Status AppendToFile(const std::string& path, std::string_view data) {
  // The mode applies only when the file is made; an existing file keeps its own.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return Fail(PathError("open", path, errno));
  if (auto st = WriteAll(fd.Get(), data, path); !st) return st;
  if (const int err = fd.Close(); err != 0) return Fail(PathError("close", path, err));
  return {};
}

}  // namespace zu::base
