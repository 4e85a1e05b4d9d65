#include "runner/tools/file_pieces.h"

#include <vector>

#include "base/fd_io.h"
#include "base/fs.h"

namespace zu::runner {

base::Result<bool> ReadPieces(int fd, const std::string& path, const std::function<bool(std::string_view)>& take) {
  std::vector<char> buf(kFilePieceBytes);
  for (;;) {
    auto got = base::ReadSome(fd, buf);
    if (!got) return base::Fail(ReadFailure(got.error(), path));
    if (*got == 0) return true;
    if (!take(std::string_view(buf.data(), *got))) return false;
  }
}

base::Error ReadFailure(const base::Error& err, const std::string& path) {
  const base::SysErrno* no = err.As<base::SysErrno>();
  return no != nullptr ? base::PathError("read", path, no->value) : err;
}

}  // namespace zu::runner
