#include <windows.h>
// After windows.h.
#include <winioctl.h>

#include <cerrno>
#include <vector>

#include "base/fs.h"
#include "base/strings.h"
#include "base/win_text_windows.h"
#include "runner/security/fs_probe.h"
#include "runner/security/nt_open_windows.h"
#include "runner/security/path_rules.h"
#include "runner/security/reparse_windows.h"

namespace zu::runner {
namespace {

// The entry itself, not what it points to, opened only to read its attributes and data.
HANDLE OpenEntry(const std::string& path) {
  return CreateFileW(base::Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// Whether a reparse point is one the guard must follow. Symbolic links and junctions lead
// elsewhere; cloud placeholders, deduplicated files and the like are the files they look
// like. A tag that cannot be read counts as a link, so its target is asked for and, failing
// that, the path refused: Wine reports its Unix symbolic links to folders that way.
bool IsLinkLike(const std::string& path) {
  HANDLE h = OpenEntry(path);
  if (h == INVALID_HANDLE_VALUE) return true;
  FILE_ATTRIBUTE_TAG_INFO info{};
  const BOOL ok = GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info);
  CloseHandle(h);
  if (!ok || info.ReparseTag == 0) return true;
  return info.ReparseTag == IO_REPARSE_TAG_SYMLINK || info.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
}

// Whether the system would open another entry than the one `path` names as text. It drops
// trailing dots and blanks from a name (".ssh." is ".ssh", ".zu.json " is ".zu.json") and
// reads "name:stream" as a stream of "name" (".zu.json::$DATA" is the file itself), so such a
// path would pass the guard's checks by its spelling and reach what they refuse.
bool HasAliasedName(const std::string& path) {
  for (const std::string& c : SplitPathParts(path).components) {
    if (c == "." || c == "..") continue;
    if (c.find(':') != std::string::npos || c.back() == '.' || c.back() == ' ') return true;
  }
  return false;
}

// Whether the last name of an existing `path` is a short (8.3) alias of a longer name, such
// as "SSH~1" for ".ssh": the guard's checks compare the long spelling.
bool IsShortAlias(const std::string& path) {
  const std::string last = base::BaseName(path);
  if (last.find('~') == std::string::npos) return false;
  const std::wstring wide = base::Widen(path);
  const DWORD n = GetLongPathNameW(wide.c_str(), nullptr, 0);
  if (n == 0) return false;
  std::wstring buf(n, L'\0');
  const DWORD got = GetLongPathNameW(wide.c_str(), buf.data(), n);
  if (got == 0 || got >= n) return false;
  buf.resize(got);
  return !base::EqualFold(base::BaseName(base::Narrow(buf)), last);
}

}  // namespace

base::Result<EntryKind> ProbeEntry(const std::string& path) {
  // A NUL byte would silently shorten the name the system sees, so the guard would check
  // one path and the tool open another.
  if (path.find('\0') != std::string::npos || HasAliasedName(path)) {
    return base::Fail(base::PathError("lstat", path, EINVAL));
  }
  const DWORD attrs = GetFileAttributesW(base::Widen(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND || err == ERROR_INVALID_NAME) {
      return EntryKind::kMissing;
    }
    return base::Fail(base::PathError("lstat", path, base::ErrnoFromSystemError(err)));
  }
  if (IsShortAlias(path)) return base::Fail(base::PathError("lstat", path, EINVAL));
  if ((attrs & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return EntryKind::kOther;
  return IsLinkLike(path) ? EntryKind::kLink : EntryKind::kOther;
}

base::Result<std::string> ReadLinkTarget(const std::string& path) {
  HANDLE h = OpenEntry(path);
  if (h == INVALID_HANDLE_VALUE) return base::Fail(base::SystemPathError("readlink", path, GetLastError()));
  std::vector<char> buf(MAXIMUM_REPARSE_DATA_BUFFER_SIZE);
  DWORD got = 0;
  const BOOL ok = DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buf.data(), static_cast<DWORD>(buf.size()),
                                  &got, nullptr);
  const DWORD err = GetLastError();
  CloseHandle(h);
  if (!ok && err == ERROR_NOT_A_REPARSE_POINT) {
    // Wine marks its Unix symbolic links to folders as reparse points but has no data to
    // give: where the system itself ends up opening the link is then the target.
    std::string real = RealPathOrEmpty(path);
    if (!real.empty()) return real;
  }
  if (!ok) return base::Fail(base::SystemPathError("readlink", path, err));
  auto target = ReparseTarget(std::string_view(buf.data(), got));
  if (!target) return base::Fail(base::PathError("readlink", path, EINVAL));
  return *target;
}

// The system's own final name of the entry: links and junctions followed, short names
// long, letter case as stored. Paths below the root are walked name by name and refused when
// spelled short, so the root must be in its long form for them to compare equal.
std::string RealPathOrEmpty(const std::string& path) {
  if (path.find('\0') != std::string::npos) return "";
  HANDLE h = CreateFileW(base::Widen(path).c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "";
  std::string out = FinalPathOfHandle(h);
  CloseHandle(h);
  return out;
}

}  // namespace zu::runner
