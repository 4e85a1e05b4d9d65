#include <windows.h>
// After windows.h.
#include <fcntl.h>
#include <io.h>
#include <winternl.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/fs.h"
#include "base/win_text_windows.h"
#include "runner/security/beneath.h"
#include "runner/security/nt_open_windows.h"
#include "runner/security/path_rules.h"

namespace zu::runner {
namespace {

// Access asked for each way an entry is opened; a folder on the way only needs traversing.
constexpr ACCESS_MASK kTraverse = FILE_TRAVERSE | FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES;

ACCESS_MASK AccessFor(OpenAs how) {
  switch (how) {
    case OpenAs::kReadFile:
    case OpenAs::kReadAny:
      return GENERIC_READ;
    case OpenAs::kDir:
      return kTraverse;
  }
  return GENERIC_READ;
}

unsigned long OptionsFor(OpenAs how) { return how == OpenAs::kDir ? FILE_DIRECTORY_FILE : 0; }

HANDLE HandleOf(int fd) { return reinterpret_cast<HANDLE>(_get_osfhandle(fd)); }

// The handle as a descriptor of its own, closed with it.
base::Result<base::UniqueFd> AsFd(HANDLE h, const std::string& path) {
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_BINARY | _O_RDONLY);
  if (fd < 0) {
    CloseHandle(h);
    return base::Fail(base::PathError("open", path, EMFILE));
  }
  return base::UniqueFd(fd);
}

// One component opened in `dir`, a link refused as ELOOP.
base::Result<HANDLE> OpenOne(HANDLE dir, const std::string& name, const std::string& path, ACCESS_MASK access,
                             unsigned long disposition, unsigned long options) {
  auto h = OpenRelative(dir, base::Widen(name), access, disposition, options);
  if (!h) return base::Fail(base::SystemPathError("open", path, h.error()));
  if (IsLinkHandle(*h)) {
    CloseHandle(*h);
    return base::Fail(base::PathError("open", path, ELOOP));
  }
  return *h;
}

}  // namespace

base::Result<base::UniqueFd> OpenWorkspaceRoot(const std::string& root) {
  HANDLE h = CreateFileW(base::Widen(root).c_str(), kTraverse | SYNCHRONIZE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return base::Fail(base::SystemPathError("open", root, GetLastError()));
  return AsFd(h, root);
}

base::Result<base::UniqueFd> OpenBelow(int rootFd, const std::string& rootPath, std::string_view rel, OpenAs how) {
  const std::string full = rel.empty() ? rootPath : JoinComponent(rootPath, rel);
  if (rel.find('\0') != std::string_view::npos) return base::Fail(base::PathError("open", full, EINVAL));
  const PathParts parts = SplitPathParts(rel);
  HANDLE at = HandleOf(rootFd);
  HANDLE held = nullptr;  // the folder reached so far, when it is not the root
  auto release = [&held] {
    if (held != nullptr) CloseHandle(held);
    held = nullptr;
  };
  const size_t n = parts.components.size();
  for (size_t i = 0; i + 1 < n; ++i) {
    const std::string& c = parts.components[i];
    if (c == "." || c == "..") {
      release();
      return base::Fail(base::PathError("open", full, EINVAL));
    }
    auto next = OpenOne(at, c, full, kTraverse, FILE_OPEN, FILE_DIRECTORY_FILE);
    release();
    if (!next) return base::Fail(next.error());
    held = *next;
    at = held;
  }
  auto last =
      OpenOne(at, n == 0 ? std::string() : parts.components.back(), full, AccessFor(how), FILE_OPEN, OptionsFor(how));
  release();
  if (!last) return base::Fail(last.error());
  return AsFd(*last, full);
}

base::Result<base::UniqueFd> OpenEntryAt(int dirFd, std::string_view name, const std::string& path, OpenAs how) {
  const std::string n(name);
  if (n.empty() || n.find_first_of("/\\") != std::string::npos || n.find('\0') != std::string::npos) {
    return base::Fail(base::PathError("open", path, EINVAL));
  }
  auto h = OpenOne(HandleOf(dirFd), n, path, AccessFor(how), FILE_OPEN, OptionsFor(how));
  if (!h) return base::Fail(h.error());
  return AsFd(*h, path);
}

base::Result<base::UniqueFd> MakeDirAt(int dirFd, std::string_view name, const std::string& path, int /*mode*/) {
  const std::string n(name);
  if (n.empty() || n.find_first_of("/\\") != std::string::npos || n.find('\0') != std::string::npos) {
    return base::Fail(base::PathError("mkdir", path, EINVAL));
  }
  auto h = OpenRelative(HandleOf(dirFd), base::Widen(n), kTraverse, FILE_OPEN_IF, FILE_DIRECTORY_FILE);
  if (!h) return base::Fail(base::SystemPathError("mkdir", path, h.error()));
  if (IsLinkHandle(*h)) {
    CloseHandle(*h);
    return base::Fail(base::PathError("open", path, ELOOP));
  }
  return AsFd(*h, path);
}

std::string OpenedRealPath(int fd) {
  const HANDLE h = HandleOf(fd);
  if (h == INVALID_HANDLE_VALUE) return "";
  return FinalPathOfHandle(h);
}

// Reparse points are judged while walking, not refused by the system: what was opened is
// looked at again.
bool OpensStayBelow() { return false; }

// Never asked here: every open is looked at again (OpensStayBelow).
bool IsRemovedFolder(int) { return false; }

bool IsChangedUnderfoot(const base::Error& err) {
  const base::SysErrno* no = err.As<base::SysErrno>();
  return no != nullptr && (no->value == ELOOP || no->value == EXDEV || no->value == EAGAIN);
}

}  // namespace zu::runner
