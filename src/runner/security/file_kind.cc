#include <cerrno>

#include "base/fs.h"
#include "runner/security/file_kind.h"

namespace zu::runner {
namespace {

std::string_view KindText(FileKind kind) {
  switch (kind) {
    case FileKind::kRegular:
      return "a regular file";
    case FileKind::kDirectory:
      return "a directory";
    case FileKind::kFifo:
      return "a FIFO";
    case FileKind::kSocket:
      return "a socket";
    case FileKind::kCharDevice:
      return "a character device";
    case FileKind::kBlockDevice:
      return "a block device";
    case FileKind::kOther:
      break;
  }
  return "of an unknown kind";
}

}  // namespace

base::Error NotRegularFile(std::string_view op, const std::string& path, FileKind kind) {
  return base::Error::Typed(base::SysErrno{EINVAL}, std::string(op) + " " + path + ": not a regular file (" +
                                                        std::string(KindText(kind)) + ")");
}

}  // namespace zu::runner
