#include <windows.h>
// After windows.h.
#include <aclapi.h>

#include <memory>
#include <vector>

#include "base/win_text_windows.h"
#include "config/project_config.h"

namespace zu::config {
namespace {

// What lets someone change the file's text, directly or by giving themselves the right.
constexpr ACCESS_MASK kWriteRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

struct LocalFreer {
  void operator()(void* p) const { LocalFree(p); }
};

struct HandleCloser {
  void operator()(HANDLE h) const { CloseHandle(h); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// The current user's SID, copied out of the process token; empty when it cannot be read.
std::vector<unsigned char> CurrentUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  const UniqueHandle owned(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> user(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, user.data(), size, &size)) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  std::vector<unsigned char> out(GetLengthSid(sid));
  if (!CopySid(static_cast<DWORD>(out.size()), out.data(), sid)) return {};
  return out;
}

// Whoever may write the file on Linux too: its owner (through the access list it controls)
// and the machine's administrators. Everyone else is "group or others".
bool MayWrite(PSID sid, PSID owner, const std::vector<unsigned char>& me) {
  if (owner != nullptr && EqualSid(sid, owner)) return true;
  if (!me.empty() && EqualSid(sid, const_cast<unsigned char*>(me.data()))) return true;
  return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

// Whether an entry of `dacl` lets anyone else write. No access list at all grants everyone
// everything. Entries that deny are not weighed against the others: an entry that grants
// writing is enough to refuse, which only ever refuses more.
bool OthersMayWrite(const ACL* dacl, PSID owner) {
  if (dacl == nullptr) return true;
  const std::vector<unsigned char> me = CurrentUserSid();
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* entry = nullptr;
    if (!GetAce(const_cast<ACL*>(dacl), i, &entry)) return true;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    // A template for what is created below a folder, not an entry of this file.
    if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return true;  // conditional and other kinds: unknown
    const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kWriteRights) == 0) continue;
    PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (!MayWrite(sid, owner, me)) return true;
  }
  return false;
}

}  // namespace

// The access list, not the read-only mark: every file is "writable by group and others" to
// the portable permission bits, and the mark is one anybody with write access clears.
bool IsSafeProjectConfigFile(const std::string& path) {
  // The entry itself: a link or junction is opened, never followed.
  HANDLE h = CreateFileW(base::Widen(path).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  const UniqueHandle file(h);
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &tag, sizeof tag)) return false;
  if ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return false;
  if ((tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
      (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT)) {
    return false;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) return false;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr, &dacl,
                      nullptr, &sd) != ERROR_SUCCESS) {
    return false;
  }
  const std::unique_ptr<void, LocalFreer> freeSd(sd);
  return !OthersMayWrite(dacl, owner);
}

}  // namespace zu::config
