#include <windows.h>
// After windows.h.
#include <fcntl.h>
#include <io.h>

#include <cerrno>

#include "base/atomic_file.h"
#include "base/fd_io.h"
#include "base/fs.h"
#include "base/unique_fd.h"
#include "base/win_text_windows.h"
#include "runner/tools/file_write.h"

namespace zu::runner {
namespace {

// Opens without following a link in the last component: the reparse point itself is what
// CreateFileW would open, and it is refused.
base::Result<base::UniqueFd> OpenNoFollow(const std::string& path, DWORD disposition) {
  HANDLE h = CreateFileW(base::Widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    return base::Fail(base::PathError("open", path, base::ErrnoFromSystemError(GetLastError())));
  }
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag) &&
      (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(h);
    return base::Fail(base::PathError("open", path, ELOOP));
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY);
  if (fd < 0) {
    CloseHandle(h);
    return base::Fail(base::PathError("open", path, EMFILE));
  }
  return base::UniqueFd(fd);
}

}  // namespace

// The mode's permission bits have no Windows counterpart beyond owner-only, which the
// agent's files never ask for: a new file takes its folder's inherited access.
base::Status WriteFileInPlace(const std::string& path, std::string_view data, int /*mode*/) {
  auto fd = OpenNoFollow(path, CREATE_ALWAYS);
  if (!fd) return base::Fail(fd.error());
  if (auto st = base::WriteAll(fd->Get(), data, path); !st) return st;
  if (const int e = fd->Close(); e != 0) return base::Fail(base::PathError("close", path, e));
  return {};
}

base::Status WriteFileNoFollow(const std::string& path, std::string_view data, int mode) {
  const DWORD attrs = GetFileAttributesW(base::Widen(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    if (err != ERROR_FILE_NOT_FOUND) return base::Fail(base::PathError("open", path, base::ErrnoFromSystemError(err)));
    // A new file: nothing to lose, so write it directly and remove it again on failure.
    auto fd = OpenNoFollow(path, CREATE_NEW);
    if (!fd) return base::Fail(fd.error());
    base::Status st = base::WriteAll(fd->Get(), data, path);
    if (st) {
      if (const int e = fd->Close(); e != 0) st = base::Fail(base::PathError("close", path, e));
    }
    if (!st) {
      fd->Reset();
      DeleteFileW(base::Widen(path).c_str());
    }
    return st;
  }
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) != 0) return base::Fail(base::PathError("open", path, ELOOP));
  if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return base::Fail(base::PathError("open", path, EISDIR));
  auto writer = base::AtomicFileWriter::Create(path, mode);
  if (!writer) {
    // A folder the user may not write to can still hold a file they may write.
    const base::SysErrno* no = writer.error().As<base::SysErrno>();
    if (no != nullptr && (no->value == EACCES || no->value == EPERM)) return WriteFileInPlace(path, data, mode);
    return base::Fail(NameWriteTarget(writer.error(), path));
  }
  if (auto st = base::WriteAll(writer->Fd(), data, path); !st) return st;
  if (auto st = writer->Commit(); !st) return base::Fail(NameWriteTarget(st.error(), path));
  return {};
}

base::Status MakeDirs(const std::string& dir, int mode) { return base::MkdirAll(dir, mode); }

}  // namespace zu::runner
