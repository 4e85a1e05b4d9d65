#include <windows.h>
// After windows.h.
#include <aclapi.h>
// After windows.h.
#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "base/atomic_file.h"
#include "base/crypto.h"
#include "base/fd_io.h"
#include "base/fs.h"
#include "base/owner_acl_windows.h"
#include "base/win_text_windows.h"

namespace zu::base {

Result<AtomicFileWriter> AtomicFileWriter::Create(std::string path, int mode) {
  std::unique_ptr<OwnerOnlyAttributes> owner;
  // The access list is given at creation, so no reader ever sees the data under a wider one.
  if (IsOwnerOnlyMode(mode)) owner = OwnerOnlyAttributes::Create(false);
  const std::string dir = DirName(path);
  for (int attempt = 0;; ++attempt) {
    uint8_t random[6];
    RandomBytes(random, sizeof random);
    std::string temp = JoinPath(dir, ".tmp-" + HexLower(random, sizeof random));
    HANDLE h = CreateFileW(Widen(temp).c_str(), GENERIC_READ | GENERIC_WRITE, 0, owner ? owner->Get() : nullptr,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD err = GetLastError();
      if (err == ERROR_FILE_EXISTS && attempt < 100) continue;
      return Fail(PathError("open", temp, ErrnoFromSystemError(err)));
    }
    // Set once more on the open file: some file systems keep only what is set on a handle.
    if (owner) {
      SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                      nullptr, owner->Acl(), nullptr);
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
    if (fd < 0) {
      CloseHandle(h);
      DeleteFileW(Widen(temp).c_str());
      return Fail(PathError("open", temp, EMFILE));
    }
    return AtomicFileWriter(std::move(path), std::move(temp), UniqueFd(fd));
  }
}

AtomicFileWriter::~AtomicFileWriter() {
  fd_.Reset();
  if (!tempPath_.empty()) DeleteFileW(Widen(tempPath_).c_str());
}

Status AtomicFileWriter::Write(std::string_view data) { return WriteAll(fd_.Get(), data, tempPath_); }

Status AtomicFileWriter::Commit() {
  if (_commit(fd_.Get()) != 0) return Fail(PathError("sync", tempPath_, errno));
  if (const int err = fd_.Close(); err != 0) return Fail(PathError("close", tempPath_, err));
  if (!MoveFileExW(Widen(tempPath_).c_str(), Widen(path_).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const int err = ErrnoFromSystemError(GetLastError());
    return Fail(Error::Typed(SysErrno{err}, "rename " + tempPath_ + " " + path_ + ": " + ErrnoText(err)));
  }
  tempPath_.clear();
  return {};
}

}  // namespace zu::base
