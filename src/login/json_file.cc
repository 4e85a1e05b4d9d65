#include "login/json_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/fs.h"

namespace zu::login {

const base::Sentinel ErrNoSavedAuth{"login: no saved authentication"};

namespace {

// Owns the temporary file until it has been renamed into place.
class TempFile {
 public:
  TempFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  TempFile(const TempFile&) = delete;
  TempFile& operator=(const TempFile&) = delete;
  ~TempFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  int fd() const { return fd_; }
  const std::string& path() const { return path_; }
  // Closes the descriptor; returns the errno of a failed close, else 0.
  int Close() {
    const int rc = ::close(fd_);
    fd_ = -1;
    return rc == 0 ? 0 : errno;
  }
  // The file now lives under its final name; nothing is left to clean up.
  void Renamed() { path_.clear(); }

 private:
  int fd_;
  std::string path_;
};

base::Status writeAll(int fd, const std::string& data, const std::string& path) {
  size_t off = 0;
  while (off < data.size()) {
    const ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::PathError("write", path, errno));
    }
    off += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

base::Status mkdirAll(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::Fail(base::PathError("mkdir", dir, ENOTDIR));
  }
  const std::string parent = base::DirName(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (auto s = mkdirAll(parent); !s) return s;
  }
  if (::mkdir(dir.c_str(), 0700) != 0) {
    const int err = errno;
    if (err == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return base::Fail(base::PathError("mkdir", dir, err));
  }
  return {};
}

base::Status writeJSON(const std::string& path, const base::OrderedJson& record) {
  const std::string dir = base::DirName(path);
  if (auto s = mkdirAll(dir); !s) return s;
  const std::string data = base::DumpIndented(record);

  std::string pattern = base::JoinPath(dir, ".tmp-XXXXXX");
  // mkstemp creates the file with 0600 from the start, so the secret is never readable by others.
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd < 0) return base::Fail(base::PathError("open", pattern, errno));
  TempFile tmp(fd, pattern);

  if (::fchmod(tmp.fd(), 0600) != 0) return base::Fail(base::PathError("chmod", tmp.path(), errno));
  if (auto s = writeAll(tmp.fd(), data, tmp.path()); !s) return s;
  if (::fsync(tmp.fd()) != 0) return base::Fail(base::PathError("sync", tmp.path(), errno));
  if (const int err = tmp.Close(); err != 0) return base::Fail(base::PathError("close", tmp.path(), err));
  if (::rename(tmp.path().c_str(), path.c_str()) != 0) {
    const int err = errno;
    return base::Fail(base::Error::Typed(base::SysErrno{err},
                                         "rename " + tmp.path() + " " + path + ": " + base::ErrnoText(err)));
  }
  tmp.Renamed();
  return {};
}

base::Result<base::Json> readJSON(const std::string& path) {
  auto text = base::ReadFile(path);
  if (!text) {
    const auto* e = text.error().As<base::SysErrno>();
    if (e != nullptr && (e->value == ENOENT || e->value == ENOTDIR)) return base::Fail(base::Error::From(ErrNoSavedAuth));
    return base::Fail(text.error());
  }
  auto parsed = base::ParseJson(*text);
  if (!parsed) return base::Fail(base::Error::Wrap("login: parse " + path + ": ", parsed.error()));
  return parsed;
}

}  // namespace zu::login
