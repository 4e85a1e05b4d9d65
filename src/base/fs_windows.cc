/*
 * Answers the same questions from Windows: environment variables, the process token and
 * wide-character system calls, with paths and names converted between UTF-8 and UTF-16 at each
 * call. The lookups give an empty string when they find nothing. ReadFile takes its errno from the
 * C runtime, while MkdirAll translates the system error into one so that PathError can word it.
 */
#include <windows.h>
// After windows.h: the account-name limits.
#include <lmcons.h>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <cerrno>
#include <cstdlib>
#include <cwchar>

#include "base/env.h"
#include "base/fs.h"
#include "base/owner_acl_windows.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "base/win_text_windows.h"

namespace zu::base {
namespace {

bool IsDir(const std::wstring& path) {
  const DWORD attrs = GetFileAttributesW(path.c_str());
  // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test a missing path would pass
  // as a directory.
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

std::string HomeDir() {
  // The per-user profile folder, as every Windows program finds it.
  std::string home = Getenv("USERPROFILE");
  if (!home.empty()) return home;
  const std::string drive = Getenv("HOMEDRIVE");
  const std::string path = Getenv("HOMEPATH");
  // The two halves are useful only together: "C:" and "\home" give "C:\home".
  if (!drive.empty() && !path.empty()) return drive + path;
  return "";
}

std::string CurrentUserName() {
  // The domain-qualified form (DOMAIN\user), as the account is known to the system.
  HANDLE token = nullptr;
  if (OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    // This first call has no buffer and is expected to fail; it only reports the size needed. A
    // size still 0 afterwards means there is nothing to fetch.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buf(size, '\0');
    const bool got = size > 0 && GetTokenInformation(token, TokenUser, buf.data(), size, &size);
    CloseHandle(token);
    if (got) {
      // The SID lies inside buf, so buf has to stay alive and unchanged until the lookup below is
      // done.
      PSID sid = reinterpret_cast<TOKEN_USER*>(buf.data())->User.Sid;
      wchar_t name[UNLEN + 1];
      wchar_t domain[DNLEN + 1];
      DWORD nameLen = UNLEN + 1;
      DWORD domainLen = DNLEN + 1;
      SID_NAME_USE use;
      if (LookupAccountSidW(nullptr, sid, name, &nameLen, domain, &domainLen, &use) && nameLen > 0) {
        // Without a domain the name stands alone, with no leading backslash.
        std::wstring full = domainLen > 0 ? std::wstring(domain, domainLen) + L"\\" : std::wstring();
        full.append(name, nameLen);
        return Narrow(full);
      }
    }
  }
  return Getenv("USER");
}

std::string CurrentDir() {
  const DWORD n = GetCurrentDirectoryW(0, nullptr);
  if (n == 0) return "";
  std::wstring buf(n, L'\0');
  const DWORD got = GetCurrentDirectoryW(n, buf.data());
  // The first call counts the terminator and a successful second call does not: for "C:\work" n is
  // 8 and got is 7. A result of n or more means the directory changed to a longer one in between,
  // and buf does not hold it.
  if (got == 0 || got >= n) return "";
  buf.resize(got);
  return Narrow(buf);
}

std::string TempDir() {
  // TMP, TEMP, USERPROFILE, then the Windows folder; without the trailing separator the
  // system adds, so it compares equal to a cleaned path.
  wchar_t buf[MAX_PATH + 2];
  const DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH + 1) return "";
  std::wstring t(buf, n);
  // Up to three characters are left alone, because "C:\" without its separator would mean the
  // current directory on that drive.
  if (t.size() > 3 && (t.back() == L'\\' || t.back() == L'/')) t.pop_back();
  return Narrow(t);
}

Result<std::string> ReadFile(const std::string& path) {
  // Binary mode keeps the runtime from turning CR LF into LF and from taking Ctrl-Z as the end of
  // the file. _O_NOINHERIT keeps the descriptor out of child processes.
  UniqueFd fd(_wopen(Widen(path).c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
  if (!fd) return Fail(PathError("open", path, errno));
  std::string out;
  char buf[65536];
  while (true) {
    const int n = _read(fd.Get(), buf, sizeof buf);
    if (n < 0) return Fail(PathError("read", path, errno));
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Status MkdirAll(const std::string& dir, int mode) {
  const std::wstring wide = Widen(dir);
  const DWORD attrs = GetFileAttributesW(wide.c_str());
  if (attrs != INVALID_FILE_ATTRIBUTES) {
    if ((attrs & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
    return Fail(PathError("mkdir", dir, ENOTDIR));
  }
  const std::string parent = DirName(dir);
  // Missing parents are created first, with the same mode. A root names itself as its parent,
  // which ends the recursion even when its drive does not exist.
  if (parent != dir && parent != ".") {
    if (auto s = MkdirAll(parent, mode); !s) return s;
  }
  // Declared outside the condition so that the attributes outlive the CreateDirectoryW call that
  // points to them. Modes that are not owner-only pass null and get the default security.
  std::unique_ptr<OwnerOnlyAttributes> owner;
  if (IsOwnerOnlyMode(mode)) owner = OwnerOnlyAttributes::Create(true);
  if (!CreateDirectoryW(wide.c_str(), owner ? owner->Get() : nullptr)) {
    const DWORD err = GetLastError();
    // Someone else may have created the folder since the attributes were read; that is success
    // only if it is a directory.
    if (err == ERROR_ALREADY_EXISTS && IsDir(wide)) return {};
    return Fail(PathError("mkdir", dir, ErrnoFromSystemError(err)));
  }
  return {};
}

}  // namespace zu::base
