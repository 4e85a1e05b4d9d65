#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "base/fs.h"
#include "runner/security/fs_probe.h"

namespace zu::runner {

base::Result<EntryKind> ProbeEntry(const std::string& path) {
  // A NUL byte would silently shorten the name the kernel sees, so the guard would check
  // one path and the tool open another; refuse it as the kernel refuses bad arguments.
  if (path.find('\0') != std::string::npos) return base::Fail(base::PathError("lstat", path, EINVAL));
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR) return EntryKind::kMissing;
    return base::Fail(base::PathError("lstat", path, e));
  }
  return S_ISLNK(st.st_mode) ? EntryKind::kLink : EntryKind::kOther;
}

base::Result<std::string> ReadLinkTarget(const std::string& path) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
  if (n < 0) return base::Fail(base::PathError("readlink", path, errno));
  target.resize(static_cast<size_t>(n));
  return target;
}

std::string RealPathOrEmpty(const std::string& path) {
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  return real ? std::string(real.get()) : std::string();
}

}  // namespace zu::runner
