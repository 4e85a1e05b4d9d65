// The floor for the Grep tool: only walks a tree and opens, reads and closes its files,
// with as many threads as the tool would use, in no particular order and with no search.
// It skips what the tool skips (".git", "node_modules", links, files over 2 MiB), so what
// is left between the two is the tool's own cost.
//
// Usage: read_floor DIR
// Environment: ZU_SEARCH_THREADS sets the thread count, as for the tool.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "runner/search/grep.h"
#include "runner/search/walk.h"

namespace {

class Floor {
 public:
  void Run(const std::string& root, unsigned threads) {
    dirs_.push_back(root);
    std::vector<std::thread> pool;
    for (unsigned i = 1; i < threads; ++i) pool.emplace_back([this] { Work(); });
    Work();
    for (std::thread& t : pool) t.join();
  }
  size_t Files() const { return files_; }
  size_t Bytes() const { return bytes_; }

 private:
  void Work() {
    std::string buf(zu::runner::kGrepMaxFileBytes + 1, '\0');
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [this] { return !dirs_.empty() || busy_ == 0; });
      if (dirs_.empty()) return;
      std::string dir = std::move(dirs_.back());
      dirs_.pop_back();
      ++busy_;
      lock.unlock();
      std::vector<std::string> found = List(dir, buf);
      lock.lock();
      --busy_;
      for (std::string& d : found) dirs_.push_back(std::move(d));
      cv_.notify_all();
    }
  }

  // Reads the files of `dir` and returns its subdirectories.
  std::vector<std::string> List(const std::string& dir, std::string& buf) {
    std::vector<std::string> subdirs;
    zu::base::UniqueFd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dfd) return subdirs;
    size_t files = 0, bytes = 0;
    std::vector<char> names(size_t{64} << 10);
    for (;;) {
      const ssize_t listed = ::getdents64(dfd.Get(), names.data(), names.size());
      if (listed <= 0) break;
      for (ssize_t pos = 0; pos < listed;) {
        const auto* e = reinterpret_cast<const dirent64*>(names.data() + pos);
        pos += e->d_reclen;
        const char* n = e->d_name;
        if (std::strcmp(n, ".") == 0 || std::strcmp(n, "..") == 0) continue;
        if (e->d_type == DT_DIR) {
          if (std::strcmp(n, ".git") != 0 && std::strcmp(n, "node_modules") != 0) subdirs.push_back(dir + "/" + n);
          continue;
        }
        if (e->d_type != DT_REG) continue;
        zu::base::UniqueFd fd(::openat(dfd.Get(), n, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) continue;
        struct stat st {};
        if (::fstat(fd.Get(), &st) == 0 && static_cast<size_t>(st.st_size) <= zu::runner::kGrepMaxFileBytes) {
          ssize_t got = ::read(fd.Get(), buf.data(), buf.size());
          if (got > 0) bytes += static_cast<size_t>(got);
          ++files;
        }
      }
    }
    files_ += files;
    bytes_ += bytes;
    return subdirs;
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> dirs_;  // guarded by mu_, with busy_
  unsigned busy_ = 0;
  std::atomic<size_t> files_ = 0;
  std::atomic<size_t> bytes_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: read_floor DIR\n");
    return 2;
  }
  const unsigned threads = zu::runner::SearchWalkThreads().threads;
  auto start = std::chrono::steady_clock::now();
  Floor f;
  f.Run(argv[1], threads);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "read_floor threads=%u files=%zu bytes=%zu ms=%.1f\n", threads, f.Files(), f.Bytes(), ms);
  return 0;
}
