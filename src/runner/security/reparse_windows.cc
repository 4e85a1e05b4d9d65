#include "runner/security/reparse_windows.h"

#include <windows.h>

#include <cstring>

#include "base/path.h"
#include "base/win_text_windows.h"

namespace zu::runner {
namespace {

// The fixed part of the reparse data of both kinds; symbolic links add a flags word before
// the names. Offsets and lengths count bytes from the start of the names.
struct ReparseHeader {
  DWORD tag;
  WORD dataLength;
  WORD reserved;
  WORD substituteOffset;
  WORD substituteLength;
  WORD printOffset;
  WORD printLength;
};

constexpr ULONG kSymlinkRelative = 1;

}  // namespace

std::optional<std::string> ReparseTarget(std::string_view data) {
  ReparseHeader h{};
  if (data.size() < sizeof h) return std::nullopt;
  std::memcpy(&h, data.data(), sizeof h);
  size_t names = sizeof h;
  ULONG flags = 0;
  if (h.tag == IO_REPARSE_TAG_SYMLINK) {
    if (data.size() < names + sizeof flags) return std::nullopt;
    std::memcpy(&flags, data.data() + names, sizeof flags);
    names += sizeof flags;
  } else if (h.tag != IO_REPARSE_TAG_MOUNT_POINT) {
    return std::nullopt;
  }
  const size_t begin = names + h.substituteOffset;
  if (h.substituteLength % 2 != 0 || begin + h.substituteLength > data.size()) return std::nullopt;
  std::wstring target(h.substituteLength / 2, L'\0');
  std::memcpy(target.data(), data.data() + begin, h.substituteLength);
  if (target.empty()) return std::nullopt;
  if (h.tag == IO_REPARSE_TAG_SYMLINK && (flags & kSymlinkRelative) != 0) {
    // "\x" names the root of the link's drive and "D:x" a folder on another drive; the
    // guard would take both for names below the link's folder, so neither is followed.
    if (target[0] == L'\\' || target[0] == L'/' || (target.size() >= 2 && target[1] == L':')) return std::nullopt;
    return base::Narrow(target);
  }
  // The substitute name is in the kernel's namespace: "\??\C:\dir" or "\??\UNC\server\share".
  if (target.starts_with(L"\\??\\UNC\\")) {
    target = L"\\\\" + target.substr(8);
  } else if (target.starts_with(L"\\??\\")) {
    target = target.substr(4);
  }
  // A volume named by its GUID ("Volume{...}\") or any other form the guard cannot place is
  // not followed: taken for a relative name it would pass as a path inside the workspace.
  std::string narrow = base::Narrow(target);
  if (!base::IsAbs(narrow)) return std::nullopt;
  return narrow;
}

}  // namespace zu::runner
