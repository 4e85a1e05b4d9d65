#include <windows.h>
// After windows.h.
#include <fcntl.h>
#include <io.h>
#include <winternl.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/crypto.h"
#include "base/fd_io.h"
#include "base/fs.h"
#include "base/unique_fd.h"
#include "base/win_text_windows.h"
#include "runner/security/nt_open_windows.h"
#include "runner/tools/file_write.h"

namespace zu::runner {
namespace {

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// A handle that closes itself, for the few steps before it becomes a descriptor.
struct OwnedHandle {
  HANDLE h = nullptr;
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : h(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  HANDLE Release() { return std::exchange(h, nullptr); }
};

base::Error OpenError(const std::string& path, unsigned long code) { return base::SystemPathError("open", path, code); }

base::Status WriteHandle(HANDLE h, const std::string& path, std::string_view data) {
  while (!data.empty()) {
    const DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size(), size_t{1} << 30));
    DWORD wrote = 0;
    if (!WriteFile(h, data.data(), chunk, &wrote, nullptr))
      return base::Fail(base::SystemPathError("write", path, GetLastError()));
    data.remove_prefix(wrote);
  }
  return {};
}

// Marks the open file for deletion when its last handle closes.
void DeleteOnClose(HANDLE h) {
  FILE_DISPOSITION_INFO info{};
  info.DeleteFile = TRUE;
  SetFileInformationByHandle(h, FileDispositionInfo, &info, sizeof info);
}

// The replacement takes the old file's place with its hidden, system and archive marks: a
// rename would otherwise leave a hidden file visible. Best effort: the content matters more.
void KeepAttributes(HANDLE h, DWORD old) {
  constexpr DWORD kKept =
      FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  if ((old & kKept) == 0) return;
  FILE_BASIC_INFO info{};  // times left at 0: unchanged
  info.FileAttributes = old & kKept;
  SetFileInformationByHandle(h, FileBasicInfo, &info, sizeof info);
}

base::Status RenameInto(HANDLE h, HANDLE dir, const std::wstring& name, const std::string& path) {
  if (const unsigned long err = RenameRelative(h, dir, name); err != 0) {
    return base::Fail(base::SystemPathError("rename", path, err));
  }
  return {};
}

// Writes through the old file itself: its other names and its marks stay.
base::Status Overwrite(HANDLE dir, const std::wstring& name, const std::string& path, std::string_view data) {
  auto h = OpenRelative(dir, name, GENERIC_WRITE, FILE_OPEN, FILE_NON_DIRECTORY_FILE);
  if (!h) return base::Fail(OpenError(path, h.error()));
  OwnedHandle file(*h);
  if (IsLinkHandle(file.h)) return base::Fail(base::PathError("open", path, ELOOP));
  FILE_END_OF_FILE_INFO end{};
  if (!SetFileInformationByHandle(file.h, FileEndOfFileInfo, &end, sizeof end)) {
    return base::Fail(base::SystemPathError("truncate", path, GetLastError()));
  }
  return WriteHandle(file.h, path, data);
}

base::Status CreateNew(HANDLE dir, const std::wstring& name, const std::string& path, std::string_view data) {
  // Nothing to lose, so the file is written directly and removed again on failure.
  auto h = OpenRelative(dir, name, GENERIC_WRITE | DELETE, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
  if (!h) return base::Fail(OpenError(path, h.error()));
  OwnedHandle file(*h);
  base::Status st = WriteHandle(file.h, path, data);
  if (!st) DeleteOnClose(file.h);
  return st;
}

}  // namespace

// The mode's permission bits have no Windows counterpart beyond owner-only, which the
// agent's files never ask for: a new file takes its folder's inherited access.
base::Status WriteFileAt(int dirFd, const std::string& name, const std::string& path, std::string_view data,
                         int /*mode*/) {
  const HANDLE dir = HandleOf(dirFd);
  const std::wstring wname = base::Widen(name);
  auto probe = OpenRelative(dir, wname, FILE_READ_ATTRIBUTES, FILE_OPEN, 0);
  if (!probe) {
    if (probe.error() != ERROR_FILE_NOT_FOUND) return base::Fail(OpenError(path, probe.error()));
    return CreateNew(dir, wname, path, data);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  {
    OwnedHandle old(*probe);
    if (IsLinkHandle(old.h)) return base::Fail(base::PathError("open", path, ELOOP));
    if (!GetFileInformationByHandle(old.h, &info))
      return base::Fail(base::SystemPathError("stat", path, GetLastError()));
    if (GetFileType(old.h) != FILE_TYPE_DISK) return base::Fail(base::PathError("open", path, EINVAL));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return base::Fail(base::PathError("open", path, EISDIR));
  // Opening a read-only file for writing is refused, as it is elsewhere; a rename over it
  // would be refused too, but only after the temporary file was written.
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) return base::Fail(base::PathError("open", path, EACCES));
  // A rename would part the file from its other names.
  if (info.nNumberOfLinks > 1) return Overwrite(dir, wname, path, data);

  OwnedHandle temp;
  std::wstring tempName;
  for (int attempt = 0;; ++attempt) {
    uint8_t random[6];
    base::RandomBytes(random, sizeof random);
    tempName = base::Widen(".tmp-" + base::HexLower(random, sizeof random));
    auto h = OpenRelative(dir, tempName, GENERIC_WRITE | DELETE, FILE_CREATE, FILE_NON_DIRECTORY_FILE);
    if (h) {
      temp.h = *h;
      break;
    }
    if (h.error() == ERROR_FILE_EXISTS && attempt < 100) continue;
    // A folder the user may not write to can still hold a file they may write.
    if (h.error() == ERROR_ACCESS_DENIED) return Overwrite(dir, wname, path, data);
    return base::Fail(OpenError(path, h.error()));
  }
  base::Status st = WriteHandle(temp.h, path, data);
  if (st) {
    KeepAttributes(temp.h, info.dwFileAttributes);
    if (!FlushFileBuffers(temp.h)) st = base::Fail(base::SystemPathError("sync", path, GetLastError()));
  }
  if (st) st = RenameInto(temp.h, dir, wname, path);
  if (!st) DeleteOnClose(temp.h);
  return st;
}

base::Status WriteFileNoFollow(const std::string& path, std::string_view data, int mode) {
  HANDLE dir = CreateFileW(base::Widen(base::DirName(path)).c_str(), FILE_TRAVERSE | FILE_LIST_DIRECTORY | SYNCHRONIZE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (dir == INVALID_HANDLE_VALUE) return base::Fail(OpenError(path, GetLastError()));
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(dir), _O_BINARY | _O_RDONLY);
  if (fd < 0) {
    CloseHandle(dir);
    return base::Fail(base::PathError("open", path, EMFILE));
  }
  base::UniqueFd owned(fd);
  return WriteFileAt(owned.Get(), base::BaseName(path), path, data, mode);
}

base::Status MakeDirs(const std::string& dir, int mode) { return base::MkdirAll(dir, mode); }

}  // namespace zu::runner
