#include <sys/stat.h>

#include "runner/security/file_kind.h"

namespace zu::runner {

FileKind KindOfMode(unsigned mode) {
  if (S_ISREG(mode)) return FileKind::kRegular;
  if (S_ISDIR(mode)) return FileKind::kDirectory;
  if (S_ISFIFO(mode)) return FileKind::kFifo;
  if (S_ISSOCK(mode)) return FileKind::kSocket;
  if (S_ISCHR(mode)) return FileKind::kCharDevice;
  if (S_ISBLK(mode)) return FileKind::kBlockDevice;
  return FileKind::kOther;
}

FileKind KindOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return FileKind::kOther;
  return KindOfMode(st.st_mode);
}

}  // namespace zu::runner
