#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "runner/search/walk.h"

namespace zu::runner {
namespace {

bool IsSkippedDirName(std::string_view name) { return name == ".git" || name == "node_modules"; }

// One directory being walked: its open handle and its entries, names packed into one
// buffer so that a listing costs two allocations however many entries it has.
struct Frame {
  base::UniqueFd dir;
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

// The tests every entry of a walk passes, shared by the plain and the threaded walk.
class EntryChecks {
 public:
  explicit EntryChecks(const PathGuard& guard) : guard_(guard) {
    for (const std::string& dir : guard.SensitiveDirs()) sensitiveNames_.push_back(base::BaseName(dir));
  }

  const PathGuard& Guard() const { return guard_; }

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

  // Whether the link at `path` leads to a file the guard lets through. Only the listing
  // depends on this answer: a file behind a link is read through the guard's own open.
  bool LinkLeadsToFile(const std::string& path, bool& regular) const {
    auto target = guard_.Resolve(path);
    if (!target) return false;
    struct stat st {};
    if (::stat(target->c_str(), &st) != 0) return false;
    regular = S_ISREG(st.st_mode);
    return !S_ISDIR(st.st_mode);
  }

 private:
  const PathGuard& guard_;
  std::vector<std::string> sensitiveNames_;
};

// The type of the entry `name` of the directory `dfd`, from the listing when it says,
// else from the entry itself; DT_UNKNOWN when it cannot be read.
unsigned char EntryType(int dfd, const char* name, unsigned char listed) {
  if (listed != DT_UNKNOWN) return listed;
  struct stat st {};
  if (::fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return DT_UNKNOWN;
  return S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : S_ISREG(st.st_mode) ? DT_REG : DT_FIFO;
}

// The folder a walk starts from, opened through the guard: what is listed is the folder
// that was checked, whatever its name leads to by the time it is opened.
base::UniqueFd OpenRootDir(const PathGuard& guard, const std::string& root) {
  auto opened = guard.Open(root, OpenAs::kReadAny);
  if (!opened) return {};
  struct stat st {};
  if (::fstat(opened->fd.Get(), &st) != 0 || !S_ISDIR(st.st_mode)) return {};
  return std::move(opened->fd);
}

// "dir/name" the way both walks build full paths (a root of "/" gets no second slash).
void AppendFullPath(std::string& out, std::string_view name) {
  if (out.empty() || out.back() != '/') out += '/';
  out += name;
}

void AppendRelPath(std::string& out, std::string_view name) {
  if (!out.empty()) out += '/';
  out += name;
}

// Fills a frame with the sorted listing of the directory open on `fd`. The entries are
// read straight from the kernel into a large buffer: a directory stream would check the
// descriptor twice more per directory, and the walks list tens of thousands of them.
bool ListDir(base::UniqueFd fd, Frame& f) {
  f.dir = std::move(fd);
  thread_local std::vector<char> buf(size_t{64} << 10);
  for (;;) {
    const ssize_t got = ::getdents64(f.dir.Get(), buf.data(), buf.size());
    if (got <= 0) break;  // a failing listing keeps the entries read so far
    for (ssize_t pos = 0; pos < got;) {
      const auto* e = reinterpret_cast<const dirent64*>(buf.data() + pos);
      pos += e->d_reclen;
      std::string_view n = e->d_name;
      if (n == "." || n == "..") continue;
      f.items.push_back({static_cast<uint32_t>(f.names.size()), static_cast<uint32_t>(n.size()), e->d_type});
      f.names.append(n);
    }
  }
  std::sort(f.items.begin(), f.items.end(),
            [&f](const Frame::Item& a, const Frame::Item& b) { return f.Name(a) < f.Name(b); });
  return true;
}

class Walker {
 public:
  Walker(const PathGuard& guard, const WalkVisitor& visit) : guard_(guard), checks_(guard), visit_(visit) {}

  void Run(const std::string& root) {
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) return;
    if (guard_.IsSensitive(root)) return;
    std::string base = base::BaseName(root);
    full_ = root;
    if (S_ISDIR(st.st_mode)) {
      if (IsSkippedDirName(base)) return;
      base::UniqueFd fd = OpenRootDir(guard_, root);
      if (!fd) return;
      Walk(std::move(fd));
      return;
    }
    rel_ = ".";
    bool regular = S_ISREG(st.st_mode);
    if (S_ISLNK(st.st_mode) && !checks_.LinkLeadsToFile(full_, regular)) return;
    visit_(WalkEntry{full_, rel_, -1, base.c_str(), S_ISLNK(st.st_mode), regular});
  }

 private:
  void PushDir(base::UniqueFd fd) {
    auto f = std::make_unique<Frame>();
    if (!ListDir(std::move(fd), *f)) return;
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
      AppendFullPath(full_, name);
      AppendRelPath(rel_, name);

      int dfd = f.dir.Get();
      unsigned char type = EntryType(dfd, name.c_str(), it.type);
      if (type == DT_UNKNOWN) continue;
      if (checks_.MaybeSensitive(name) && guard_.IsSensitive(full_)) continue;
      if (type == DT_DIR) {
        if (IsSkippedDirName(name)) continue;
        base::UniqueFd sub(::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub) PushDir(std::move(sub));  // `f` may move now; it is not used again this round
        continue;
      }
      if (IsWriteInProgressName(name)) continue;
      bool link = type == DT_LNK;
      bool regular = type == DT_REG;
      if (link && !checks_.LinkLeadsToFile(full_, regular)) continue;
      if (!visit_(WalkEntry{full_, rel_, dfd, name.c_str(), link, regular})) {
        stack_.clear();
        return;
      }
    }
  }

  const PathGuard& guard_;
  EntryChecks checks_;
  const WalkVisitor& visit_;
  std::vector<std::unique_ptr<Frame>> stack_;
  std::string full_;
  std::string rel_;
};

// One directory of the threaded walk: its open handle (the files in it are opened
// relative to it, until the last of them is done) and the entries that passed the checks,
// in walk order.
struct Listing {
  base::UniqueFd dir;
  std::string fullPath;
  std::string relPath;
  std::string names;  // each name followed by a zero byte
  struct Entry {
    uint32_t offset;
    bool isDir;
    bool isLink;
    bool isRegular;
  };
  std::vector<Entry> entries;

  const char* Name(const Entry& e) const { return names.data() + e.offset; }
};

// A piece of the threaded walk: the listing of one directory, or a run of files of one
// directory. The pool's mutex guards `state`; the rest belongs to whoever set the state to
// kRunning until it is kDone, and to the caller's thread after that.
struct WalkNode {
  enum class Kind : uint8_t { kDir, kFiles };
  enum class State : uint8_t { kQueued, kRunning, kDone };

  Kind kind = Kind::kDir;
  State state = State::kQueued;
  bool counted = false;                   // taken ahead of its turn: holds a place in the window
  std::shared_ptr<const Listing> parent;  // null for the root
  uint32_t first = 0;                     // kDir: its entry in parent; kFiles: the first file
  uint32_t count = 0;                     // kFiles: how many files

  std::shared_ptr<const Listing> listing;           // kDir
  std::vector<std::unique_ptr<WalkNode>> children;  // kDir, in walk order
  std::vector<FileFindings> findings;               // kFiles, one per file
  std::exception_ptr fault;
};

class ThreadedWalk {
 public:
  ThreadedWalk(const PathGuard& guard, const WalkThreads& threads, FileWorkCost cost, const FileWork& work,
               const FindingsSink& sink)
      : checks_(guard), threads_(threads), cost_(cost), work_(work), sink_(sink) {}

  ~ThreadedWalk() { StopPool(); }
  ThreadedWalk(const ThreadedWalk&) = delete;
  ThreadedWalk& operator=(const ThreadedWalk&) = delete;

  void Run(const std::string& root) {
    const PathGuard& guard = checks_.Guard();
    struct stat st {};
    if (::lstat(root.c_str(), &st) != 0) return;
    if (guard.IsSensitive(root)) return;
    std::string base = base::BaseName(root);
    if (!S_ISDIR(st.st_mode)) {
      // A single file: nothing to share out.
      bool regular = S_ISREG(st.st_mode);
      if (S_ISLNK(st.st_mode) && !checks_.LinkLeadsToFile(root, regular)) return;
      const std::string rel = ".";
      FileFindings f;
      std::string scratch;
      work_(WalkEntry{root, rel, -1, base.c_str(), S_ISLNK(st.st_mode), regular}, scratch, f);
      if (!f.lineEnds.empty()) sink_(f);
      return;
    }
    if (IsSkippedDirName(base)) return;
    rootPath_ = root;
    Consume(top_);
    if (!top_.listing) return;
    struct Frame {
      WalkNode* dir;
      size_t next;
    };
    std::vector<Frame> frames{{&top_, 0}};
    while (!frames.empty()) {
      Frame& f = frames.back();
      if (f.next == f.dir->children.size()) {
        // Everything below is consumed: no thread looks at these nodes again.
        f.dir->children.clear();
        f.dir->listing.reset();
        frames.pop_back();
        continue;
      }
      WalkNode& n = *f.dir->children[f.next++];
      Consume(n);
      if (n.kind == WalkNode::Kind::kDir) {
        if (n.listing) frames.push_back({&n, 0});  // `f` may move now; it is not used again this round
        continue;
      }
      for (FileFindings& found : n.findings) {
        if (!found.lineEnds.empty() && !sink_(found)) return;
      }
      n.findings = {};
    }
  }

 private:
  // Files per piece: enough to keep the handing out off the profile, few enough to spread
  // one large directory over the threads.
  static constexpr uint32_t kFilesPerNode = 16;
  // How many pieces the pool may have taken but the caller not yet consumed.
  static constexpr size_t kWindow = kWalkAheadFiles / kFilesPerNode;

  // Waits for `n`, or runs it on this thread when no pool thread has taken it yet. While a
  // pool thread runs it, this thread takes the next pieces rather than sleep: on a busy
  // machine each sleep can cost a whole scheduling round.
  void Consume(WalkNode& n) {
    std::unique_lock lock(mu_);
    while (n.state != WalkNode::State::kDone) {
      if (n.state == WalkNode::State::kQueued) {
        // Usually the last one queued; a pool thread must not find it there once it is freed.
        if (auto it = std::find(queue_.rbegin(), queue_.rend(), &n); it != queue_.rend()) {
          queue_.erase(std::next(it).base());
        }
        n.state = WalkNode::State::kRunning;
        lock.unlock();
        Execute(n, scratch_);
        lock.lock();
        Finish(n);
        break;
      }
      if (WalkNode* next = TakeNext()) {
        lock.unlock();
        Execute(*next, scratch_);
        lock.lock();
        Finish(*next);
        continue;
      }
      doneCv_.wait(lock);
    }
    if (n.counted && taken_-- == kWindow) workCv_.notify_one();
    lock.unlock();
    if (n.fault) std::rethrow_exception(n.fault);
    if (!poolStarted_ && threads_.threads > 1 && filesListed_ >= threads_.startAfterFiles) StartPool();
  }

  // Hands the children of a finished listing to the pool, first child on top.
  void Finish(WalkNode& n) {
    n.state = WalkNode::State::kDone;
    if (n.kind != WalkNode::Kind::kDir || n.children.empty()) return;
    for (auto it = n.children.rbegin(); it != n.children.rend(); ++it) {
      if ((*it)->state == WalkNode::State::kQueued) queue_.push_back(it->get());
    }
    workCv_.notify_all();
  }

  void StartPool() {
    poolStarted_ = true;
    pool_.reserve(threads_.threads - 1);
    try {
      for (unsigned i = 1; i < threads_.threads; ++i) pool_.emplace_back([this] { PoolThread(); });
    } catch (const std::system_error&) {
      // Out of threads: the ones started, or the caller alone, still finish the walk.
    }
  }

  void StopPool() {
    stopping_ = true;
    {
      std::lock_guard lock(mu_);
      stop_ = true;
    }
    workCv_.notify_all();
    for (std::thread& t : pool_) t.join();
    pool_.clear();
  }

  // The next piece in walk order, when there is one and the window has room; mu_ held.
  WalkNode* TakeNext() {
    if (queue_.empty() || taken_ >= kWindow) return nullptr;
    WalkNode* n = queue_.back();
    queue_.pop_back();
    n->state = WalkNode::State::kRunning;
    n->counted = true;
    ++taken_;
    return n;
  }

  // A search thread: takes the next piece in walk order while the window has room.
  void PoolThread() {
    std::string scratch;
    std::unique_lock lock(mu_);
    for (;;) {
      workCv_.wait(lock, [this] { return stop_ || (!queue_.empty() && taken_ < kWindow); });
      if (stop_) return;
      WalkNode* n = TakeNext();
      lock.unlock();
      Execute(*n, scratch);
      lock.lock();
      Finish(*n);
      doneCv_.notify_one();
    }
  }

  void Execute(WalkNode& n, std::string& scratch) {
    try {
      if (n.kind == WalkNode::Kind::kDir) {
        List(n, scratch);
      } else {
        Search(n, scratch);
      }
    } catch (...) {
      n.fault = std::current_exception();
    }
  }

  void List(WalkNode& n, std::string& scratch) {
    auto l = std::make_shared<Listing>();
    base::UniqueFd fd;
    if (n.parent) {
      const Listing& p = *n.parent;
      const char* name = p.Name(p.entries[n.first]);
      fd.Reset(::openat(p.dir.Get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      l->fullPath = p.fullPath;
      AppendFullPath(l->fullPath, name);
      l->relPath = p.relPath;
      AppendRelPath(l->relPath, name);
    } else {
      fd = OpenRootDir(checks_.Guard(), rootPath_);
      l->fullPath = rootPath_;
    }
    if (!fd) return;
    Frame raw;
    if (!ListDir(std::move(fd), raw)) return;
    l->dir = std::move(raw.dir);
    const int dfd = l->dir.Get();
    const PathGuard& guard = checks_.Guard();
    std::string name;
    std::string full;
    for (const Frame::Item& it : raw.items) {
      name.assign(raw.Name(it));
      unsigned char type = EntryType(dfd, name.c_str(), it.type);
      if (type == DT_UNKNOWN) continue;
      full.clear();
      if (checks_.MaybeSensitive(name)) {
        full = l->fullPath;
        AppendFullPath(full, name);
        if (guard.IsSensitive(full)) continue;
      }
      Listing::Entry e{static_cast<uint32_t>(l->names.size()), type == DT_DIR, type == DT_LNK, type == DT_REG};
      if (e.isDir) {
        if (IsSkippedDirName(name)) continue;
      } else {
        if (IsWriteInProgressName(name)) continue;
        if (e.isLink) {
          if (full.empty()) {
            full = l->fullPath;
            AppendFullPath(full, name);
          }
          if (!checks_.LinkLeadsToFile(full, e.isRegular)) continue;
        }
      }
      l->names.append(name);
      l->names += '\0';
      l->entries.push_back(e);
    }
    n.listing = l;
    // Consecutive files form one piece; every directory is a piece of its own.
    size_t files = 0;
    for (uint32_t i = 0; i < l->entries.size(); ++i) {
      const bool startsPiece = l->entries[i].isDir || n.children.empty() ||
                               n.children.back()->kind == WalkNode::Kind::kDir ||
                               n.children.back()->count == kFilesPerNode;
      if (startsPiece) {
        auto c = std::make_unique<WalkNode>();
        c->kind = l->entries[i].isDir ? WalkNode::Kind::kDir : WalkNode::Kind::kFiles;
        c->parent = l;
        c->first = i;
        n.children.push_back(std::move(c));
      }
      if (!l->entries[i].isDir) {
        ++n.children.back()->count;
        ++files;
      }
    }
    filesListed_ += files;
    if (cost_ != FileWorkCost::kLikeHandOver) return;
    for (auto& c : n.children) {
      if (c->kind != WalkNode::Kind::kFiles) continue;
      Search(*c, scratch);
      c->state = WalkNode::State::kDone;  // no other thread has seen it yet
    }
  }

  void Search(WalkNode& n, std::string& scratch) {
    const Listing& p = *n.parent;
    const int dfd = p.dir.Get();
    n.findings.resize(n.count);
    std::string full;
    std::string rel;
    for (uint32_t k = 0; k < n.count; ++k) {
      if (stopping_.load(std::memory_order_relaxed)) return;
      const Listing::Entry& e = p.entries[n.first + k];
      const char* name = p.Name(e);
      full = p.fullPath;
      AppendFullPath(full, name);
      rel = p.relPath;
      AppendRelPath(rel, name);
      work_(WalkEntry{full, rel, dfd, name, e.isLink, e.isRegular}, scratch, n.findings[k]);
    }
  }

  EntryChecks checks_;
  const WalkThreads threads_;
  const FileWorkCost cost_;
  const FileWork& work_;
  const FindingsSink& sink_;
  std::string rootPath_;
  std::string scratch_;  // the caller's own, for the pieces it runs itself
  WalkNode top_;         // the root directory; outlives the pool, which may still hold pieces of it
  std::atomic<size_t> filesListed_ = 0;
  std::atomic<bool> stopping_ = false;

  std::mutex mu_;
  // Guarded by mu_: the pieces not yet taken (the next one in walk order last), how many
  // the pool holds in the window, and the order to stop.
  std::vector<WalkNode*> queue_;
  size_t taken_ = 0;
  bool stop_ = false;
  std::condition_variable workCv_;  // a piece to take, room in the window, or stop
  std::condition_variable doneCv_;  // a piece the pool took is done

  std::vector<std::thread> pool_;
  bool poolStarted_ = false;
};

}  // namespace

void WalkSafeFilesInOrder(const PathGuard& guard, const std::string& root, const WalkThreads& threads,
                          FileWorkCost cost, const FileWork& work, const FindingsSink& sink) {
  ThreadedWalk(guard, threads, cost, work, sink).Run(root);
}

void WalkSafeFiles(const PathGuard& guard, const std::string& root, const WalkVisitor& visit) {
  Walker(guard, visit).Run(root);
}

std::optional<std::string_view> ReadSearchableFile(const PathGuard& guard, const WalkEntry& e, size_t maxBytes,
                                                   std::string& buf) {
  // O_NONBLOCK: a FIFO would otherwise block the open until some writer came along.
  constexpr int kFlags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | O_NOFOLLOW;
  base::UniqueFd fd;
  if (e.isLink || e.dirFd < 0) {
    // Behind a link, the file is whatever the guard opens now, checked as opened.
    auto opened = guard.Open(e.fullPath, OpenAs::kReadFile);
    if (!opened) return std::nullopt;
    fd = std::move(opened->fd);
  } else {
    fd.Reset(::openat(e.dirFd, e.name, kFlags));
  }
  if (!fd) return std::nullopt;
  return ReadSearchableFd(fd.Get(), maxBytes, buf);
}

std::optional<std::string_view> ReadSearchableFd(int fd, size_t maxBytes, std::string& buf) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > maxBytes) {
    return std::nullopt;
  }
  // One byte more than the limit tells a file that grew past it since the status read.
  const size_t cap = maxBytes + 1;
  if (buf.size() < cap) buf.resize(cap);
  const size_t expected = static_cast<size_t>(st.st_size);
  size_t have = 0;
  while (have < cap) {
    ssize_t got = ::read(fd, buf.data() + have, cap - have);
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
