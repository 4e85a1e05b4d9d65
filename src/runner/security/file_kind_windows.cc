#include <windows.h>
// After windows.h.
#include <io.h>
#include <sys/stat.h>

#include "runner/security/file_kind.h"

namespace zu::runner {

FileKind KindOfMode(unsigned mode) {
  switch (mode & _S_IFMT) {
    case _S_IFREG:
      return FileKind::kRegular;
    case _S_IFDIR:
      return FileKind::kDirectory;
    case _S_IFIFO:
      return FileKind::kFifo;
    case _S_IFCHR:
      return FileKind::kCharDevice;
    default:
      return FileKind::kOther;
  }
}

// The handle's own answer: a console, NUL or a COM port is a character device, a pipe a
// FIFO, and only a disk file that is no folder a regular file.
FileKind KindOf(int fd) {
  const HANDLE h = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
  if (h == INVALID_HANDLE_VALUE) return FileKind::kOther;
  switch (GetFileType(h)) {
    case FILE_TYPE_CHAR:
      return FileKind::kCharDevice;
    case FILE_TYPE_PIPE:
      return FileKind::kFifo;
    case FILE_TYPE_DISK:
      break;
    default:
      return FileKind::kOther;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return FileKind::kOther;
  return (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::kDirectory : FileKind::kRegular;
}

}  // namespace zu::runner
