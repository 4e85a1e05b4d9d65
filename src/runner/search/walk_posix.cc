#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "runner/search/walk.h"

namespace zu::runner {
namespace {

bool IsSkippedDirName(std::string_view name) { return name == ".git" || name == "node_modules"; }

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// One directory being walked: its open handle and its entries, names packed into one
// buffer so that a listing costs two allocations however many entries it has.
struct Frame {
  DirHandle dir;
  std::string names;
  struct Item {
    uint32_t offset;
    uint32_t length;
    unsigned char type;
  };
  std::vector<Item> items;
  size_t next = 0;
  size_t fullLen = 0;  // lengths of the paths of this directory, restored between entries
  size_t relLen = 0;

  std::string_view Name(const Item& it) const { return {names.data() + it.offset, it.length}; }
};

class Walker {
 public:
  Walker(const PathGuard& guard, const WalkVisitor& visit) : guard_(guard), visit_(visit) {
    for (const std::string& dir : guard.SensitiveDirs()) sensitiveNames_.push_back(base::BaseName(dir));
  }

  void Run(const std::string& root) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) return;
    if (guard_.IsSensitive(root)) return;
    std::string base = base::BaseName(root);
    full_ = root;
    if (S_ISDIR(st.st_mode)) {
      if (IsSkippedDirName(base)) return;
      base::UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!fd) return;
      Walk(std::move(fd));
      return;
    }
    rel_ = ".";
    bool regular = S_ISREG(st.st_mode);
    if (S_ISLNK(st.st_mode) && !LinkLeadsToFile(full_, regular)) return;
    visit_(WalkEntry{full_, rel_, -1, base.c_str(), S_ISLNK(st.st_mode), regular});
  }

 private:
  // Only an entry whose name is a protected file name or the last element of a sensitive
  // location can be refused: its parent passed the same check, so no sensitive location
  // lies above it. That keeps the guard's full path test off almost every entry.
  bool MaybeSensitive(std::string_view name) const {
    if (IsProtectedFileName(name)) return true;
    for (const std::string& s : sensitiveNames_) {
      if (base::EqualFold(name, s)) return true;
    }
    return false;
  }

  bool LinkLeadsToFile(const std::string& path, bool& regular) const {
    std::unique_ptr<char, decltype(&std::free)> target(::realpath(path.c_str(), nullptr), &std::free);
    if (!target) return false;
    if (!IsWithin(guard_.WorkspaceRoot(), target.get())) return false;
    if (guard_.IsSensitive(target.get())) return false;
    struct stat st {};
    if (::stat(target.get(), &st) != 0) return false;
    regular = S_ISREG(st.st_mode);
    return !S_ISDIR(st.st_mode);
  }

  // Fills a frame with the sorted listing of the directory open on `fd`.
  static bool List(base::UniqueFd fd, Frame& f) {
    f.dir.reset(::fdopendir(fd.Get()));
    if (!f.dir) return false;
    (void)fd.Release();  // the directory stream owns it now
    // A failing listing keeps the entries read so far.
    while (dirent* e = ::readdir(f.dir.get())) {
      std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      f.items.push_back({static_cast<uint32_t>(f.names.size()), static_cast<uint32_t>(n.size()), e->d_type});
      f.names.append(n);
    }
    std::sort(f.items.begin(), f.items.end(),
              [&f](const Frame::Item& a, const Frame::Item& b) { return f.Name(a) < f.Name(b); });
    return true;
  }

  void PushDir(base::UniqueFd fd) {
    auto f = std::make_unique<Frame>();
    if (!List(std::move(fd), *f)) return;
    f->fullLen = full_.size();
    f->relLen = rel_.size();
    stack_.push_back(std::move(f));
  }

  // Depth first without recursion, so that a deep tree cannot exhaust the thread's stack.
  void Walk(base::UniqueFd rootFd) {
    PushDir(std::move(rootFd));
    std::string name;
    while (!stack_.empty()) {
      Frame& f = *stack_.back();
      if (f.next == f.items.size()) {
        stack_.pop_back();
        continue;
      }
      const Frame::Item& it = f.items[f.next++];
      name.assign(f.Name(it));
      full_.resize(f.fullLen);
      rel_.resize(f.relLen);
      if (full_.empty() || full_.back() != '/') full_ += '/';
      full_ += name;
      if (!rel_.empty()) rel_ += '/';
      rel_ += name;

      int dfd = ::dirfd(f.dir.get());
      unsigned char type = it.type;
      if (type == DT_UNKNOWN) {
        struct stat st {};
        if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
      }
      if (MaybeSensitive(name) && guard_.IsSensitive(full_)) continue;
      if (type == DT_DIR) {
        if (IsSkippedDirName(name)) continue;
        base::UniqueFd sub(::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub) PushDir(std::move(sub));  // `f` may move now; it is not used again this round
        continue;
      }
      if (IsWriteInProgressName(name)) continue;
      bool link = type == DT_LNK;
      bool regular = type == DT_REG;
      if (link && !LinkLeadsToFile(full_, regular)) continue;
      if (!visit_(WalkEntry{full_, rel_, dfd, name.c_str(), link, regular})) {
        stack_.clear();
        return;
      }
    }
  }

  const PathGuard& guard_;
  const WalkVisitor& visit_;
  std::vector<std::string> sensitiveNames_;
  std::vector<std::unique_ptr<Frame>> stack_;
  std::string full_;
  std::string rel_;
};

}  // namespace

void WalkSafeFiles(const PathGuard& guard, const std::string& root, const WalkVisitor& visit) {
  Walker(guard, visit).Run(root);
}

base::Result<bool> IsDirectory(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return base::Fail(base::PathError("stat", path, errno));
  return S_ISDIR(st.st_mode);
}

std::optional<std::string_view> ReadSearchableFile(int dirFd, const char* name, const std::string& path,
                                                   size_t maxBytes, std::string& buf) {
  // O_NONBLOCK: a FIFO would otherwise block the open until some writer came along.
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  base::UniqueFd fd(dirFd >= 0 ? ::openat(dirFd, name, kFlags | O_NOFOLLOW) : ::open(path.c_str(), kFlags));
  if (!fd) return std::nullopt;
  struct stat st {};
  if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > maxBytes) {
    return std::nullopt;
  }
  // One byte more than the limit tells a file that grew past it since the status read.
  const size_t cap = maxBytes + 1;
  if (buf.size() < cap) buf.resize(cap);
  const size_t expected = static_cast<size_t>(st.st_size);
  size_t have = 0;
  while (have < cap) {
    ssize_t got = ::read(fd.Get(), buf.data() + have, cap - have);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (got == 0) break;
    have += static_cast<size_t>(got);
    // The file as the status read saw it; this saves a last read per file that could only
    // report the end. Files that report no size (as in /proc) are read to their end.
    if (have == expected) break;
  }
  if (have > maxBytes) return std::nullopt;
  return std::string_view(buf.data(), have);
}

}  // namespace zu::runner
