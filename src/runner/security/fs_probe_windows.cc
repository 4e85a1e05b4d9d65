#include <windows.h>

#include <cerrno>
#include <filesystem>

#include "base/fs.h"
#include "base/win_text_windows.h"
#include "runner/security/fs_probe.h"

namespace zu::runner {

base::Result<EntryKind> ProbeEntry(const std::string& path) {
  // A NUL byte would silently shorten the name the system sees, so the guard would check
  // one path and the tool open another.
  if (path.find('\0') != std::string::npos) return base::Fail(base::PathError("lstat", path, EINVAL));
  const DWORD attrs = GetFileAttributesW(base::Widen(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME) {
      return EntryKind::kMissing;
    }
    return base::Fail(base::PathError("lstat", path, base::ErrnoFromSystemError(err)));
  }
  // Symbolic links and junctions alike lead elsewhere.
  return (attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? EntryKind::kLink : EntryKind::kOther;
}

base::Result<std::string> ReadLinkTarget(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path target = std::filesystem::read_symlink(base::Widen(path), ec);
  if (ec) return base::Fail(base::PathError("readlink", path, ec.value() != 0 ? EINVAL : EIO));
  return base::Narrow(target.native());
}

std::string RealPathOrEmpty(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path real = std::filesystem::canonical(base::Widen(path), ec);
  return ec ? std::string() : base::Narrow(real.native());
}

}  // namespace zu::runner
