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

// How many names the file has; 1 when that cannot be read.
DWORD LinkCount(const std::string& path) {
  HANDLE h = CreateFileW(base::Widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 1;
  BY_HANDLE_FILE_INFORMATION info{};
  const DWORD links = GetFileInformationByHandle(h, &info) ? info.nNumberOfLinks : 1;
  CloseHandle(h);
  return links;
}

// The replacement takes the old file's place with its hidden, system and archive marks: a
// rename would otherwise leave a hidden file visible. Best effort: the content matters more.
void KeepAttributes(int fd, DWORD old) {
  constexpr DWORD kKept =
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  if ((old & kKept) == 0) return;
  FILE_BASIC_INFO info{};  // times left at 0: unchanged
  info.FileAttributes = old & kKept;
  SetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), FileBasicInfo, &info, sizeof info);
}

}  // namespace

// The mode's permission bits have no Windows counterpart beyond owner-only, which the
// agent's files never ask for: a new file takes its folder's inherited access.
base::Status WriteFileInPlace(const std::string& path, std::string_view data, int /*mode*/) {
  // Truncating keeps a hidden or system file's marks, which CREATE_ALWAYS refuses to meet.
  auto fd = OpenNoFollow(path, TRUNCATE_EXISTING);
  if (!fd && fd.error().As<base::SysErrno>() != nullptr && fd.error().As<base::SysErrno>()->value == ENOENT) {
    fd = OpenNoFollow(path, CREATE_NEW);
  }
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
  // Opening a read-only file for writing is refused, as it is elsewhere; a rename over it
  // would be refused too, but only after the temporary file was written.
  if ((attrs & FILE_ATTRIBUTE_READONLY) != 0) return base::Fail(base::PathError("open", path, EACCES));
  // A rename would part the file from its other names.
  if (LinkCount(path) > 1) return WriteFileInPlace(path, data, mode);
  auto writer = base::AtomicFileWriter::Create(path, mode);
  if (!writer) {
    // A folder the user may not write to can still hold a file they may write.
    const base::SysErrno* no = writer.error().As<base::SysErrno>();
    if (no != nullptr && (no->value == EACCES || no->value == EPERM)) return WriteFileInPlace(path, data, mode);
    return base::Fail(NameWriteTarget(writer.error(), path));
  }
  if (auto st = base::WriteAll(writer->Fd(), data, path); !st) return st;
  KeepAttributes(writer->Fd(), attrs);
  if (auto st = writer->Commit(); !st) return base::Fail(NameWriteTarget(st.error(), path));
  return {};
}

base::Status MakeDirs(const std::string& dir, int mode) { return base::MkdirAll(dir, mode); }

}  // namespace zu::runner
