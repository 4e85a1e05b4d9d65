#include "runner/security/nt_open_windows.h"

#include <winternl.h>

#include <algorithm>
#include <vector>

#include "base/fs.h"
#include "base/win_text_windows.h"

namespace zu::runner {
namespace {

using NtCreateFileFn = decltype(&::NtCreateFile);
using NtSetInformationFileFn = decltype(&::NtSetInformationFile);
using RtlNtStatusToDosErrorFn = decltype(&::RtlNtStatusToDosError);

// ntdll is in every process; binding by name keeps the import library out of the build.
struct NtApi {
  NtCreateFileFn createFile = nullptr;
  NtSetInformationFileFn setInformationFile = nullptr;
  RtlNtStatusToDosErrorFn toDosError = nullptr;
};

const NtApi& Nt() {
  static const NtApi kApi = [] {
    NtApi api;
    if (HMODULE ntdll = GetModuleHandleW(L"ntdll.dll")) {
      api.createFile = reinterpret_cast<NtCreateFileFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "NtCreateFile")));
      api.setInformationFile = reinterpret_cast<NtSetInformationFileFn>(
          reinterpret_cast<void*>(GetProcAddress(ntdll, "NtSetInformationFile")));
      api.toDosError = reinterpret_cast<RtlNtStatusToDosErrorFn>(
          reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlNtStatusToDosError")));
    }
    return api;
  }();
  return kApi;
}

}  // namespace

std::expected<HANDLE, unsigned long> OpenRelative(HANDLE dir, std::wstring_view name, ACCESS_MASK access,
                                                  unsigned long disposition, unsigned long options) {
  const NtApi& nt = Nt();
  if (nt.createFile == nullptr || nt.toDosError == nullptr) return std::unexpected(ERROR_CALL_NOT_IMPLEMENTED);
  if (name.size() > 32767) return std::unexpected(ERROR_FILENAME_EXCED_RANGE);
  UNICODE_STRING uname;
  uname.Buffer = const_cast<wchar_t*>(name.data());
  uname.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  uname.MaximumLength = uname.Length;
  OBJECT_ATTRIBUTES attrs;
  InitializeObjectAttributes(&attrs, &uname, OBJ_CASE_INSENSITIVE, dir, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE h = nullptr;
  const NTSTATUS st = nt.createFile(&h, access | SYNCHRONIZE, &attrs, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                                    options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT, nullptr, 0);
  if (st < 0) return std::unexpected(nt.toDosError(st));
  return h;
}

unsigned long RenameRelative(HANDLE file, HANDLE dir, std::wstring_view name) {
  const NtApi& nt = Nt();
  if (nt.setInformationFile == nullptr || nt.toDosError == nullptr) return ERROR_CALL_NOT_IMPLEMENTED;
  // The system's call itself, not SetFileInformationByHandle: some implementations of that
  // turn a bare name into a path from the current folder and drop the folder handle.
  std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFORMATION) + name.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buf.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = dir;
  info->FileNameLength = static_cast<ULONG>(name.size() * sizeof(wchar_t));
  std::copy(name.begin(), name.end(), info->FileName);
  IO_STATUS_BLOCK io{};
  const NTSTATUS st = nt.setInformationFile(file, &io, info, static_cast<ULONG>(buf.size()), FileRenameInformation);
  return st < 0 ? nt.toDosError(st) : 0;
}

bool IsLinkHandle(HANDLE h) {
  FILE_ATTRIBUTE_TAG_INFO info{};
  if (!GetFileInformationByHandleEx(h, FileAttributeTagInfo, &info, sizeof info)) return true;
  if ((info.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return false;
  return info.ReparseTag == 0 || info.ReparseTag == IO_REPARSE_TAG_SYMLINK ||
         info.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT;
}

std::string FinalPathOfHandle(HANDLE h) {
  std::wstring buf(MAX_PATH, L'\0');
  DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  if (n >= buf.size()) {
    buf.resize(n + 1);
    n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()), FILE_NAME_NORMALIZED);
  }
  if (n == 0 || n >= buf.size()) return "";
  buf.resize(n);
  // The answer carries the long-path prefix: "\\?\C:\dir" or "\\?\UNC\server\share\dir".
  if (buf.starts_with(L"\\\\?\\UNC\\")) {
    buf = L"\\\\" + buf.substr(8);
  } else if (buf.starts_with(L"\\\\?\\")) {
    buf = buf.substr(4);
  }
  std::string out = base::CleanPath(base::Narrow(buf));
  return base::IsAbs(out) ? out : "";
}

}  // namespace zu::runner
