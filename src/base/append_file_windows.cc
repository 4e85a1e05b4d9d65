#include <windows.h>
// After windows.h.
#include <fcntl.h>
#include <io.h>

#include <memory>

#include "base/append_file.h"
#include "base/fd_io.h"
#include "base/fs.h"
#include "base/owner_acl_windows.h"
#include "base/unique_fd.h"
#include "base/win_text_windows.h"

namespace zu::base {

Status AppendToFile(const std::string& path, std::string_view data) {
  std::unique_ptr<OwnerOnlyAttributes> owner = OwnerOnlyAttributes::Create(false);
  // Append access without write access: every write lands at the end, whatever the
  // position. The access list applies only when the file is made.
  HANDLE h = CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                         owner ? owner->Get() : nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(PathError("open", path, ErrnoFromSystemError(GetLastError())));
  UniqueFd fd(_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY));
  if (!fd) {
    CloseHandle(h);
    return Fail(PathError("open", path, EMFILE));
  }
  if (auto st = WriteAll(fd.Get(), data, path); !st) return st;
  if (const int err = fd.Close(); err != 0) return Fail(PathError("close", path, err));
  return {};
}

}  // namespace zu::base
