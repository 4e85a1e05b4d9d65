/*
 * Finds the user's name and folders from the environment, the password database and the system,
 * and reads files and creates folders. The lookups give plain strings, while ReadFile and MkdirAll
 * return errors that carry the errno.
 */
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/env.h"
#include "base/fs.h"
#include "base/strings.h"
#include "base/unique_fd.h"

namespace zu::base {

std::string HomeDir() {
  std::string home = Getenv("HOME");
  if (!home.empty()) return home;
  // getpwuid returns storage that a later lookup may overwrite; the returned string is a copy.
  if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_dir != nullptr) return pw->pw_dir;
  return "";
}

std::string CurrentUserName() {
  if (const passwd* pw = getpwuid(geteuid()); pw != nullptr && pw->pw_name != nullptr && pw->pw_name[0] != '\0') {
    return pw->pw_name;
  }
  return Getenv("USER");
}

std::string CurrentDir() {
  std::vector<char> buf(4096);
  while (true) {
    if (getcwd(buf.data(), buf.size()) != nullptr) return buf.data();
    // Only ERANGE, a buffer too small, is worth another try. The size doubles from 4096, and the
    // last attempt is made with 2 MiB.
    if (errno != ERANGE || buf.size() > (1u << 20)) return "";
    buf.resize(buf.size() * 2);
  }
}

std::string TempDir() {
  std::string t = Getenv("TMPDIR");
  return t.empty() ? "/tmp" : t;
}

Result<std::string> ReadFile(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return Fail(PathError("open", path, errno));
  std::string out;
  struct stat st {};
  // The size is only a hint for reserving memory. Reading goes on until read returns 0, so a file
  // that grows or reports size 0 still comes back whole.
  if (fstat(fd.Get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd.Get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathError("read", path, errno));
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

Status MkdirAll(const std::string& dir, int mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", dir, ENOTDIR));
  }
  const std::string parent = DirName(dir);
  // Parents are made first: for /a/b/c with only /a present, /a/b is created and then /a/b/c. The
  // comparison with dir ends the recursion when no shorter parent is left.
  if (parent != dir && parent != "." && parent != "/") {
    if (auto s = MkdirAll(parent, mode); !s) return s;
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0) {
    const int err = errno;
    // Another process may create the directory after the first stat, which counts as success; a
    // file of that name does not.
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return Fail(PathError("mkdir", dir, err));
  }
  return {};
}

}  // namespace zu::base
