#include "runner/tools/search_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "base/strings.h"

namespace zu::runner {
namespace {

constexpr std::string_view kProtectedNames[] = {".zu.json", ".drel.json"};

bool isSkippedDirName(std::string_view name) { return name == ".git" || name == "node_modules"; }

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

  std::string_view name(const Item& it) const { return {names.data() + it.offset, it.length}; }
};

class Walker {
 public:
  Walker(const PathGuard& guard, const WalkVisitor& visit) : guard_(guard), visit_(visit) {
    for (const std::string& dir : guard.sensitiveDirs()) sensitiveNames_.push_back(base::BaseName(dir));
  }

  void run(const std::string& root) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) return;
    if (guard_.isSensitive(root)) return;
    std::string base = base::BaseName(root);
    full_ = root;
    if (S_ISDIR(st.st_mode)) {
      if (isSkippedDirName(base)) return;
      int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) return;
      walk(fd);
      return;
    }
    rel_ = ".";
    bool regular = S_ISREG(st.st_mode);
    if (S_ISLNK(st.st_mode) && !linkLeadsToFile(full_, regular)) return;
    visit_(WalkEntry{full_, rel_, -1, base.c_str(), S_ISLNK(st.st_mode), regular});
  }

 private:
  // Only an entry whose name is a protected file name or the last element of a sensitive
  // location can be refused: its parent passed the same check, so no sensitive location
  // lies above it. That keeps the guard's full path test off almost every entry.
  bool maybeSensitive(std::string_view name) const {
    for (std::string_view p : kProtectedNames) {
      if (base::EqualFold(name, p)) return true;
    }
    for (const std::string& s : sensitiveNames_) {
      if (base::EqualFold(name, s)) return true;
    }
    return false;
  }

  bool linkLeadsToFile(const std::string& path, bool& regular) const {
    std::unique_ptr<char, decltype(&std::free)> target(::realpath(path.c_str(), nullptr), &std::free);
    if (!target) return false;
    if (!isWithin(guard_.WorkspaceRoot(), target.get())) return false;
    if (guard_.isSensitive(target.get())) return false;
    struct stat st {};
    if (::stat(target.get(), &st) != 0) return false;
    regular = S_ISREG(st.st_mode);
    return !S_ISDIR(st.st_mode);
  }

  // Fills a frame with the sorted listing of the directory open on `fd` (which it adopts).
  static bool list(int fd, Frame& f) {
    f.dir.reset(::fdopendir(fd));
    if (!f.dir) {
      ::close(fd);
      return false;
    }
    // A failing listing keeps the entries read so far.
    while (dirent* e = ::readdir(f.dir.get())) {
      std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      f.items.push_back({static_cast<uint32_t>(f.names.size()), static_cast<uint32_t>(n.size()), e->d_type});
      f.names.append(n);
    }
    std::sort(f.items.begin(), f.items.end(),
              [&f](const Frame::Item& a, const Frame::Item& b) { return f.name(a) < f.name(b); });
    return true;
  }

  void pushDir(int fd) {
    auto f = std::make_unique<Frame>();
    if (!list(fd, *f)) return;
    f->fullLen = full_.size();
    f->relLen = rel_.size();
    stack_.push_back(std::move(f));
  }

  // Depth first without recursion, so that a deep tree cannot exhaust the thread's stack.
  void walk(int rootFd) {
    pushDir(rootFd);
    std::string name;
    while (!stack_.empty()) {
      Frame& f = *stack_.back();
      if (f.next == f.items.size()) {
        stack_.pop_back();
        continue;
      }
      const Frame::Item& it = f.items[f.next++];
      name.assign(f.name(it));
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
      if (maybeSensitive(name) && guard_.isSensitive(full_)) continue;
      if (type == DT_DIR) {
        if (isSkippedDirName(name)) continue;
        int sub = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) pushDir(sub);  // `f` may move now; it is not used again this round
        continue;
      }
      bool link = type == DT_LNK;
      bool regular = type == DT_REG;
      if (link && !linkLeadsToFile(full_, regular)) continue;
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

void walkSafeFiles(const PathGuard& guard, const std::string& root, const WalkVisitor& visit) {
  Walker(guard, visit).run(root);
}

}  // namespace zu::runner
