#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/path.h"
#include "base/win_text_windows.h"

namespace zu::base {
namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

// Length of the leading volume: "C:" or a UNC "\\host\share"; 0 when there is none.
size_t VolumeLen(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') {
    const char d = path[0];
    if ((d >= 'a' && d <= 'z') || (d >= 'A' && d <= 'Z')) return 2;
  }
  if (path.size() >= 5 && IsSep(path[0]) && IsSep(path[1]) && !IsSep(path[2]) && path[2] != '.') {
    size_t n = 3;
    while (n < path.size() && !IsSep(path[n])) ++n;  // host
    if (n + 1 < path.size() && !IsSep(path[n + 1])) {
      ++n;
      while (n < path.size() && !IsSep(path[n])) ++n;  // share
      return n;
    }
  }
  return 0;
}

}  // namespace

bool IsAbs(std::string_view path) {
  const size_t vol = VolumeLen(path);
  if (vol == 0) return false;
  if (vol > 2) return true;  // a UNC share is always absolute
  return path.size() > 2 && IsSep(path[2]);
}

std::string CleanPath(std::string_view path) {
  const size_t vol = VolumeLen(path);
  std::string volume(path.substr(0, vol));
  for (char& c : volume) {
    if (c == '/') c = '\\';
  }
  std::string rest = FoldElements(path.substr(vol), IsSep, '\\');
  if (rest.empty()) {
    // "\\host\share" stays itself; "C:" becomes "C:." (the current folder on drive C).
    if (vol > 2) return volume;
    return volume + ".";
  }
  return volume + rest;
}

std::string AbsPath(std::string_view path) {
  if (IsAbs(path)) return CleanPath(path);
  // The system resolves "C:x" and "\x" against the current folder of the drive concerned.
  const std::wstring wide = Widen(path.empty() ? std::string_view(".") : path);
  const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (n == 0) return std::string(path);
  std::wstring buf(n, L'\0');
  const DWORD got = GetFullPathNameW(wide.c_str(), n, buf.data(), nullptr);
  if (got == 0 || got >= n) return std::string(path);
  buf.resize(got);
  return CleanPath(Narrow(buf));
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string joined(a);
  // "C:" joined with "x" names "x" in drive C's current folder, not "C:\x".
  if (!(joined.size() == 2 && VolumeLen(joined) == 2) && !IsSep(joined.back())) joined += '\\';
  joined += b;
  return CleanPath(joined);
}

std::string DirName(std::string_view path) {
  const size_t vol = VolumeLen(path);
  size_t i = path.size();
  while (i > vol && !IsSep(path[i - 1])) --i;
  std::string dir = CleanPath(path.substr(vol, i - vol));
  if (dir == "." && vol > 2) return std::string(path.substr(0, vol));
  return std::string(path.substr(0, vol)) + dir;
}

std::string BaseName(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && IsSep(path.back())) path.remove_suffix(1);
  path.remove_prefix(VolumeLen(path));
  size_t i = path.size();
  while (i > 0 && !IsSep(path[i - 1])) --i;
  path.remove_prefix(i);
  if (path.empty()) return "\\";
  return std::string(path);
}

std::string ToSlash(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

}  // namespace zu::base
