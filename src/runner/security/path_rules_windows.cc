#include <array>

#include "base/fs.h"
#include "base/strings.h"
#include "runner/security/path_rules.h"

namespace zu::runner {
namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

// Length of the root: "C:\", "\\host\share\" or a lone leading separator; 0 when relative.
size_t RootLen(std::string_view path) {
  if (path.size() >= 3 && path[1] == ':' && IsSep(path[2])) return 3;
  if (path.size() >= 2 && IsSep(path[0]) && IsSep(path[1])) {
    size_t n = 2;
    for (int part = 0; part < 2 && n < path.size(); ++part) {
      while (n < path.size() && !IsSep(path[n])) ++n;
      if (n < path.size()) ++n;
    }
    return n;
  }
  return 0;
}

// The names the system reads as a device in any folder, whatever follows a dot: "aux.txt" and
// "C:\ws\nul.tar.gz" are the devices AUX and NUL. CONIN$ and CONOUT$ open the console.
constexpr std::array<std::string_view, 6> kDeviceNames = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};

// The serial and parallel ports take a digit 1 to 9 or, as the system also reads them, a
// superscript one, two or three (U+00B9, U+00B2, U+00B3 in UTF-8).
bool IsPortNumber(std::string_view tail) {
  if (tail.size() == 1) return tail[0] >= '1' && tail[0] <= '9';
  return tail == "\xC2\xB9" || tail == "\xC2\xB2" || tail == "\xC2\xB3";
}

bool IsDeviceName(std::string_view component) {
  // The system reads a name up to its first dot or colon ("CON:" is the console too) and
  // drops the blanks before that: "con .txt" is the console.
  std::string_view stem = component.substr(0, component.find_first_of(".:"));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  for (std::string_view name : kDeviceNames) {
    if (base::EqualFold(stem, name)) return true;
  }
  if (stem.size() < 4) return false;
  const std::string_view head = stem.substr(0, 3);
  return (base::EqualFold(head, "COM") || base::EqualFold(head, "LPT")) && IsPortNumber(stem.substr(3));
}

// "\\?\", "\\.\" and "\??\" (either separator): the device and object namespaces, which reach
// every device, volume and share by name and skip the system's own path checks.
bool IsDeviceNamespace(std::string_view path) {
  auto endsPrefix = [&path](size_t at) { return path.size() == at || IsSep(path[at]); };
  if (path.size() >= 3 && IsSep(path[0]) && IsSep(path[1]) && (path[2] == '?' || path[2] == '.')) {
    return endsPrefix(3);
  }
  return path.size() >= 3 && IsSep(path[0]) && path[1] == '?' && path[2] == '?' && endsPrefix(3);
}

// The volume a path names in lower case with "\" for separators: "c:" or "\\host\share";
// "" for a path without one.
std::string VolumeOf(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':') return base::ToLower(path.substr(0, 2));
  if (path.size() < 2 || !IsSep(path[0]) || !IsSep(path[1])) return "";
  size_t n = 2;
  for (int part = 0; part < 2; ++part) {
    if (part > 0) ++n;
    while (n < path.size() && !IsSep(path[n])) ++n;
  }
  std::string volume = base::ToLower(path.substr(0, std::min(n, path.size())));
  for (char& c : volume) {
    if (c == '/') c = '\\';
  }
  return volume;
}

}  // namespace

bool IsAbsolutePath(std::string_view path) { return base::IsAbs(path); }

// Both separators split: Windows takes "/" for "\".
PathParts SplitPathParts(std::string_view path) {
  PathParts out;
  size_t i = 0;
  if (IsAbsolutePath(path)) {
    i = RootLen(path);
    out.root = std::string(path.substr(0, i));
    for (char& c : out.root) {
      if (c == '/') c = '\\';
    }
    if (!out.root.empty() && !IsSep(out.root.back())) out.root += '\\';
  }
  while (i <= path.size()) {
    size_t j = i;
    while (j < path.size() && !IsSep(path[j])) ++j;
    if (j > i) out.components.emplace_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

std::string JoinComponent(const std::string& prefix, std::string_view component) {
  std::string next = prefix;
  if (next.empty() || !IsSep(next.back())) next += '\\';
  next += component;
  return next;
}

std::optional<std::string_view> AfterHomePrefix(std::string_view path) {
  if (path.size() < 2 || path[0] != '~' || !IsSep(path[1])) return std::nullopt;
  return path.substr(2);
}

bool IsSameOrBelow(std::string_view root, std::string_view path) {
  if (path == root) return true;
  std::string withSep(root);
  if (withSep.empty() || !IsSep(withSep.back())) withSep += '\\';
  return path.starts_with(withSep);
}

// Windows file names are compared without letter case.
bool IsWithin(std::string_view root, std::string_view path) {
  return IsSameOrBelow(base::ToLower(base::CleanPath(root)), base::ToLower(base::CleanPath(path)));
}

// Asking the system about "\\host\share\x" opens a connection to that host and offers it the
// user's credentials; opening "CON" or "COM1" reads the console or waits on a port. So these
// are decided here, before any probe.
bool NamesOutsideByText(std::string_view root, std::string_view path) {
  if (IsDeviceNamespace(path)) return true;
  const std::string volume = VolumeOf(path);
  if (!volume.empty()) {
    // "C:x" is read against drive C's own current folder, wherever the workspace is.
    if (volume.size() == 2 && (path.size() == 2 || !IsSep(path[2]))) return true;
    // A share is another volume too, unless the workspace itself lies on it; with no root
    // known, a drive is the only volume that may be asked about.
    const std::string rootVolume = VolumeOf(root);
    if (volume != rootVolume && (volume.size() > 2 || !rootVolume.empty())) return true;
  }
  for (const std::string& c : SplitPathParts(path).components) {
    if (IsDeviceName(c)) return true;
  }
  return false;
}

}  // namespace zu::runner
