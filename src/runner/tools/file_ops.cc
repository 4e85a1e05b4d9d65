#include "runner/tools/file_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "base/crypto.h"
#include "base/fs.h"
#include "protocol/types.h"
#include "runner/tools/tool_io.h"

namespace zu::runner {
namespace {

// Closes a descriptor on every way out unless released.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the close error, which is where some file systems report a
  // failed write.
  int Close() {
    int rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

base::Status WriteAll(int fd, std::string_view data, const std::string& path) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return base::Fail(base::PathError("write", path, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// Writes through the existing file in place: the fallback when no temporary file can be
// made beside it (a directory the user may not write to holding a file they may).
base::Status WriteInPlace(const std::string& path, std::string_view data, int mode) {
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, mode));
  if (fd.get() < 0) return base::Fail(base::PathError("open", path, errno));
  if (auto st = WriteAll(fd.get(), data, path); !st) return st;
  if (fd.Close() != 0) return base::Fail(base::PathError("close", path, errno));
  return {};
}

}  // namespace

std::string Sha256Hex(std::string_view data) { return base::Sha256Hex(data); }

base::Status WriteFileNoFollow(const std::string& path, std::string_view data, int mode) {
  struct stat old {};
  if (::lstat(path.c_str(), &old) != 0) {
    if (errno != ENOENT) return base::Fail(base::PathError("open", path, errno));
    // A new file: nothing to lose, so write it directly and remove it again on failure.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (fd.get() < 0) return base::Fail(base::PathError("open", path, errno));
    base::Status st = WriteAll(fd.get(), data, path);
    if (st && fd.Close() != 0) st = base::Fail(base::PathError("close", path, errno));
    if (!st) ::unlink(path.c_str());
    return st;
  }
  if (S_ISLNK(old.st_mode)) return base::Fail(base::PathError("open", path, ELOOP));
  if (!S_ISREG(old.st_mode)) return WriteInPlace(path, data, mode);

  std::string tmpName = ".";
  tmpName.append(base::BaseName(path)).append(".zu-tmp-XXXXXX");
  std::string tmpl = base::JoinPath(base::DirName(path), tmpName);
  int raw = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (raw < 0) {
    int e = errno;
    if (e == EACCES || e == EPERM) return WriteInPlace(path, data, mode);
    return base::Fail(base::PathError("open", path, e));
  }
  Fd fd(raw);
  auto discard = [&](base::Error err) -> base::Status {
    ::unlink(tmpl.c_str());
    return base::Fail(std::move(err));
  };
  // Ownership can only be kept when we may change it; the mode always can.
  (void)::fchown(fd.get(), old.st_uid, old.st_gid);
  if (::fchmod(fd.get(), old.st_mode & 07777) != 0) return discard(base::PathError("chmod", path, errno));
  if (auto st = WriteAll(fd.get(), data, path); !st) return discard(st.error());
  if (fd.Close() != 0) return discard(base::PathError("close", path, errno));
  if (::rename(tmpl.c_str(), path.c_str()) != 0) return discard(base::PathError("rename", path, errno));
  return {};
}

base::Status MakeDirs(const std::string& dir, int mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return base::Fail(base::PathError("mkdir", dir, ENOTDIR));
  }
  std::string parent = base::DirName(dir);
  if (parent != dir) {
    if (auto r = MakeDirs(parent, mode); !r) return r;
  }
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) {
    return base::Fail(base::PathError("mkdir", dir, errno));
  }
  return {};
}

std::string BackupFileName(std::chrono::system_clock::time_point now, const std::string& workspaceRoot,
                           const std::string& file) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  std::time_t secs = static_cast<std::time_t>(ms / 1000);
  int millis = static_cast<int>(ms % 1000);
  if (millis < 0) {
    millis += 1000;
    secs -= 1;
  }
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02dT%02d%02d%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, millis);

  std::string root = base::CleanPath(workspaceRoot);
  std::string path = base::CleanPath(file);
  std::string rel;
  if (path == root) {
    rel = ".";
  } else if (path.starts_with(root == "/" ? root : root + "/")) {
    rel = path.substr(root == "/" ? 1 : root.size() + 1);
  } else {
    rel = base::BaseName(path);
  }
  std::string flat;
  for (char c : rel) {
    if (c == '/' || c == '\\') {
      flat += "__";
    } else if (c == ':') {
      flat += '_';
    } else {
      flat += c;
    }
  }
  return std::string(stamp) + "_" + flat + ".bak";
}

void CreateBackupSnapshot(const std::string& backupDir, const std::string& workspaceRoot, const std::string& file,
                          std::string_view oldContent) {
  if (backupDir.empty()) return;
  std::string name = BackupFileName(std::chrono::system_clock::now(), workspaceRoot, file);
  if (!MakeDirs(backupDir, 0700)) return;
  std::string target = base::JoinPath(backupDir, name);
  Fd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return;
  (void)WriteAll(fd.get(), oldContent, target);
}

protocol::ToolResultPayload ConflictResult(const protocol::ToolExecutePayload& call, const std::string& expected,
                                           const std::string& actual, std::chrono::steady_clock::time_point start) {
  protocol::ToolResultPayload r = FailResultTimed(call, protocol::code::kConflict,
                                                  "file modified on disk since last Read (SHA-256 mismatch)", start);
  r.actualSha256 = actual;
  r.error->expectedSha256 = expected;
  r.error->actualSha256 = actual;
  return r;
}

}  // namespace zu::runner
