// The threaded walk behind Glob and Grep against the plain one-thread walk: the same files
// in the same order, cut at the same limits, whatever the number of threads.

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/fs.h"
#include "random_grep.h"
#include "runner/search/glob.h"
#include "runner/search/walk.h"
#include "search_fixture.h"

namespace zu::runner {
namespace {

using searchtest::CallTool;
using searchtest::RandomGrep;
using searchtest::ReferenceSearch;
using searchtest::TempTree;

// Sets ZU_SEARCH_THREADS (unsets it for nullptr) for the life of the object.
class ForcedThreads {
 public:
  explicit ForcedThreads(const char* value) {
    if (const char* old = ::getenv(kName)) saved_ = old;
    Set(value);
  }
  ~ForcedThreads() { Set(saved_ ? saved_->c_str() : nullptr); }
  ForcedThreads(const ForcedThreads&) = delete;
  ForcedThreads& operator=(const ForcedThreads&) = delete;

 private:
  static constexpr const char* kName = "ZU_SEARCH_THREADS";
  static void Set(const char* value) {
    if (value == nullptr) {
      ::unsetenv(kName);
    } else {
      ::setenv(kName, value, 1);
    }
  }
  std::optional<std::string> saved_;
};

// The thread counts every comparison runs with: the machine's default, one thread, and
// pools larger than the trees need.
constexpr const char* kThreadCounts[] = {nullptr, "1", "2", "3", "8"};

// The plain search: the one-thread walk, each file read whole and searched line by line.
std::string PlainGrep(const PathGuard& g, const RE2& re, size_t* count = nullptr) {
  std::string out;
  size_t n = 0;
  WalkSafeFiles(g, g.WorkspaceRoot(), [&](const WalkEntry& e) {
    auto content = base::ReadFile(e.fullPath);
    if (content && content->size() <= kGrepMaxFileBytes) ReferenceSearch(re, e.relPath, *content, out, n, 1000);
    return n < 1000;
  });
  if (count != nullptr) *count = n;
  return out;
}

// The plain Glob: the first 2000 matches of the one-thread walk, sorted.
std::string PlainGlob(const PathGuard& g, const RE2& re) {
  std::vector<std::string> paths;
  WalkSafeFiles(g, g.WorkspaceRoot(), [&](const WalkEntry& e) {
    if (GlobMatches(re, e.relPath)) paths.push_back(e.relPath);
    return paths.size() < 2000;
  });
  std::sort(paths.begin(), paths.end());
  return base::Join(paths, "\n");
}

TEST(SearchThreads, ThreadCountFromTheEnvironment) {
  const WalkThreads machine = [] {
    ForcedThreads unset(nullptr);
    return SearchWalkThreads();
  }();
  EXPECT_GE(machine.threads, 1U);
  EXPECT_LE(machine.threads, 8U);
  EXPECT_GT(machine.startAfterFiles, 0U);  // a small tree is walked without threads
  struct Case {
    const char* value;
    unsigned threads;  // 0: the machine's default
  } cases[] = {{"1", 1}, {"3", 3}, {"64", 64}, {"1000", 64}, {"0", 0}, {"-2", 0}, {"2x", 0}, {"", 0}, {" 2", 0}};
  for (const Case& c : cases) {
    ForcedThreads forced(c.value);
    WalkThreads got = SearchWalkThreads();
    if (c.threads == 0) {
      EXPECT_EQ(got.threads, machine.threads) << c.value;
      EXPECT_EQ(got.startAfterFiles, machine.startAfterFiles) << c.value;
    } else {
      EXPECT_EQ(got.threads, c.threads) << c.value;
      EXPECT_EQ(got.startAfterFiles, 0U) << c.value;  // forced means from the first file
    }
  }
}

// The whole tool on random trees: every file the plain walk hands out, read whole and
// searched line by line, must give exactly the tool's output.
TEST(SearchThreads, RandomTreesAgreeWithThePlainSearch) {
  RandomGrep gen(777);
  TempTree t;
  static const std::vector<std::string> kDirs = {"a", "ab", "a-b", "a.d", "node_modules", ".git"};
  static const std::vector<std::string> kFiles = {"a", "b.txt", "c.js", "a-b", "z.md", "a.", "ab"};
  for (int f = 0; f < 60; ++f) {
    std::string rel;
    int depth = static_cast<int>(gen.Rng()() % 3);
    for (int d = 0; d < depth; ++d) rel += kDirs[gen.Rng()() % kDirs.size()] + "/";
    rel += kFiles[gen.Rng()() % kFiles.size()] + "_";
    std::string content;
    for (int k = 0; k < 5; ++k) content += gen.Text();
    t.Write(rel, content);
  }
  PathGuard guard = t.Guard();
  for (int i = 0; i < 150; ++i) {
    std::string pattern = gen.Pattern();
    auto re = CompileRegex(pattern);
    if (!re) continue;
    size_t count = 0;
    std::string plain = PlainGrep(guard, **re, &count);
    for (const char* threads : kThreadCounts) {
      ForcedThreads forced(threads);
      auto r = CallTool(guard, "Grep", {{"pattern", pattern}});
      ASSERT_TRUE(r.ok) << pattern;
      ASSERT_EQ(r.output, plain) << base::Quote(pattern) << " threads " << (threads ? threads : "default");
      EXPECT_EQ(r.data, (base::Json{{"matches", count}}));
    }
  }
}

// A tree larger than the distance the pool may run ahead and than both limits, with the
// limits falling inside a directory and inside a file.
TEST(SearchThreads, LargeTreeAgreesAtBothLimits) {
  TempTree t;
  for (int d = 0; d < 24; ++d) {
    std::string dir = "d" + std::to_string(d % 7) + "/" + std::to_string(d);
    for (int f = 0; f < 110; ++f) {
      std::string name = dir + "/f" + std::to_string(f) + (f % 3 == 0 ? ".c" : ".txt");
      std::string content = "line\n";
      for (int k = 0; k < (d + f) % 5; ++k) content += "hit " + std::to_string(k) + "\n";
      if (d == 17 && f == 50) content += "needle\n";
      t.Write(name, content);
    }
  }
  t.Write("d3/node_modules/x.txt", "hit\nneedle\n");
  PathGuard g = t.Guard();
  struct Case {
    const char* tool;
    const char* pattern;
  } cases[] = {{"Glob", "**"}, {"Glob", "**/*.c"}, {"Glob", "d6/**"}, {"Grep", "hit"}, {"Grep", "needle"}};
  for (const Case& c : cases) {
    const bool glob = std::string_view(c.tool) == "Glob";
    auto re = glob ? CompileGlobRegex(c.pattern) : CompileRegex(c.pattern);
    ASSERT_TRUE(re.has_value());
    const std::string plain = glob ? PlainGlob(g, **re) : PlainGrep(g, **re);
    for (const char* threads : kThreadCounts) {
      ForcedThreads forced(threads);
      auto r = CallTool(g, c.tool, {{"pattern", c.pattern}});
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(r.output, plain) << c.tool << " " << c.pattern << " threads " << (threads ? threads : "default");
    }
  }
}

// Only the text of a line is free of "\n"; the limit must still cut between whole lines.
TEST(SearchThreads, LimitFallsInAFileWhoseNameHoldsANewline) {
  TempTree t;
  std::string many;
  for (int i = 0; i < 600; ++i) many += "hit\n";
  t.Write("a.txt", many);
  t.Write("b\nhit:1:x.txt", many);
  t.Write("c.txt", many);
  PathGuard g = t.Guard();
  auto re = CompileRegex("hit");
  ASSERT_TRUE(re.has_value());
  const std::string plain = PlainGrep(g, **re);
  ASSERT_TRUE(plain.ends_with("b\nhit:1:x.txt:400:hit"));
  for (const char* threads : kThreadCounts) {
    ForcedThreads forced(threads);
    auto r = CallTool(g, "Grep", {{"pattern", "hit"}});
    EXPECT_EQ(r.output, plain) << (threads ? threads : "default");
    EXPECT_EQ(r.data, (base::Json{{"matches", 1000}}));
  }
}

size_t ThreadsOfThisProcess() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/task"), {}));
}

// Threads start only for a tree large enough, as many as asked for, and the pool runs at
// most a bounded number of files ahead of a caller that is slow to take them.
TEST(SearchThreads, PoolSizeAndDistanceAhead) {
  TempTree t;
  for (int f = 0; f < 1500; ++f) t.Write("d" + std::to_string(f % 5) + "/f" + std::to_string(f), "");
  t.Write("small/a", "");
  t.Write("small/b", "");
  PathGuard g = t.Guard();
  const size_t before = ThreadsOfThisProcess();
  struct Case {
    const char* root;
    WalkThreads threads;
    FileWorkCost cost;
    size_t extra;  // pool threads running while the caller takes findings
  } cases[] = {
      {"small", {4, 128}, FileWorkCost::kReadsFile, 0},    {"", {4, 128}, FileWorkCost::kReadsFile, 3},
      {"", {1, 0}, FileWorkCost::kReadsFile, 0},           {"small", {3, 0}, FileWorkCost::kReadsFile, 2},
      {"small", {4, 128}, FileWorkCost::kLikeHandOver, 0}, {"", {2, 0}, FileWorkCost::kLikeHandOver, 1},
  };
  for (const Case& c : cases) {
    std::atomic<size_t> worked = 0;
    size_t taken = 0;
    size_t aheadMost = 0;
    size_t threadsSeen = 0;
    WalkSafeFilesInOrder(
        g, g.WorkspaceRoot() + (*c.root ? "/" : "") + c.root, c.threads, c.cost,
        [&worked](const WalkEntry& e, std::string&, FileFindings& found) {
          found.AddLine(e.relPath);
          ++worked;
        },
        [&](FileFindings&) {
          if (taken == 0) {
            threadsSeen = ThreadsOfThisProcess();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));  // let the pool run ahead
          }
          ++taken;
          aheadMost = std::max(aheadMost, worked.load() - taken);
          return true;
        });
    const size_t files = *c.root ? 2 : 1502;
    EXPECT_EQ(taken, files) << c.root;
    EXPECT_EQ(threadsSeen, before + c.extra) << c.root << " " << c.threads.threads;
    // The caller's own piece of up to sixteen files may be done beside the pool's share.
    // Cheap work is done with the listing, so there the bound is in directories.
    if (c.cost == FileWorkCost::kReadsFile) {
      EXPECT_LE(aheadMost, kWalkAheadFiles + 16) << c.root;
    }
    EXPECT_EQ(ThreadsOfThisProcess(), before);
  }
}

}  // namespace
}  // namespace zu::runner
