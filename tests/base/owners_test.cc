// The shared owners: file descriptors, scope guards, whole-file replacement, the self-pipe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/atomic_file.h"
#include "base/fd_io.h"
#include "base/fs.h"
#include "base/scope_guard.h"
#include "base/self_pipe.h"
#include "base/unique_fd.h"
#include "support/write_limit.h"

namespace zu::base {
namespace {

namespace fs = std::filesystem;

// F_GETFD fails on a number that has no open descriptor, so this probes without reading or closing
// anything. The answer is about the number: if it has been handed out again, the new descriptor is
// what gets seen.
bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Gives each test a fresh folder and removes it with its contents afterwards, so a listing shows
// only what that test created.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the unique name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/zu-owners-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The names in the folder, so a test can see that no temporary file was left behind.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    // Directory iteration has no defined order; sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string dir_;
};

TEST(UniqueFd, ClosesOnEveryWayOutUnlessReleased) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  { UniqueFd fd(raw); }
  EXPECT_FALSE(IsOpen(raw));

  // This open may get the number just closed, so the check above has to come first.
  raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  int released;
  {
    // Ownership goes from fd to moved to the plain int. Both destructors run at the closing brace
    // and must leave the descriptor open.
    UniqueFd fd(raw);
    UniqueFd moved(std::move(fd));
    EXPECT_FALSE(fd.Valid());  // NOLINT(bugprone-use-after-move): a moved-from owner holds nothing
    released = moved.Release();
    EXPECT_FALSE(moved.Valid());
  }
  EXPECT_EQ(released, raw);
  EXPECT_TRUE(IsOpen(raw));

  UniqueFd owner(raw);
  // Opened while raw is still open, so the two numbers differ and the checks below can tell them
  // apart.
  const int other = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  owner = UniqueFd(other);  // the first descriptor is closed, the second kept
  EXPECT_FALSE(IsOpen(raw));
  EXPECT_TRUE(IsOpen(other));
  EXPECT_EQ(owner.Close(), 0);
  EXPECT_FALSE(IsOpen(other));
  EXPECT_EQ(owner.Close(), 0);  // nothing held: nothing to report
}

TEST(ScopeGuard, RunsUnlessDismissed) {
  int runs = 0;
  {
    ScopeGuard guard([&] { ++runs; });
  }
  EXPECT_EQ(runs, 1);
  {
    ScopeGuard guard([&] { ++runs; });
    // The count stays at 1 from the first block, which shows that the dismissed guard did not run.
    guard.Dismiss();
  }
  EXPECT_EQ(runs, 1);
}

TEST_F(TempDir, AtomicWriteReplacesWholeWithTheGivenMode) {
  const std::string path = dir_ + "/config.json";
  // The unnamed stream is flushed and closed at the end of this statement, so the old content is
  // in place before the replacement starts.
  std::ofstream(path) << "old";
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(WriteFileAtomic(path, "new content\n", 0600));
  EXPECT_EQ(Slurp(path), "new content\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // st_mode also holds the file type, which the mask removes. The file was 0644 before, so 0600
  // shows that the argument decides the mode, not the replaced file.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Names(), std::vector<std::string>{"config.json"});

  // This target does not exist yet, so creation is covered as well as replacement.
  ASSERT_TRUE(WriteFileAtomic(dir_ + "/shared.txt", "x", 0644));
  ASSERT_EQ(::stat((dir_ + "/shared.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(TempDir, UncommittedWriterLeavesTheOldFileAndNoTemporary) {
  const std::string path = dir_ + "/auth.json";
  std::ofstream(path) << "old";
  {
    // Nothing commits this writer; leaving the block destroys it, and that alone has to remove the
    // temporary file.
    auto w = AtomicFileWriter::Create(path, 0600);
    ASSERT_TRUE(w);
    ASSERT_TRUE(w->Write("half"));
    // Proves that the temporary file existed, so its absence from the listing below means
    // something.
    EXPECT_TRUE(fs::exists(w->TempPath()));
  }
  EXPECT_EQ(Slurp(path), "old");
  EXPECT_EQ(Names(), std::vector<std::string>{"auth.json"});
}

TEST_F(TempDir, FailedWriteLeavesTheOldFileAndNoTemporary) {
  const std::string path = dir_ + "/config.json";
  std::ofstream(path) << "the user's configuration";
  // 64 KiB cannot fit under the 1024-byte limit, so the write is bound to fail partway.
  const std::string big(64 * 1024, 'x');
  // The child's writes stop at 1 KiB, as on a full disk; the write must fail and say so.
  EXPECT_TRUE(testing::WithFileSizeLimit(1024, [&] {
    auto st = WriteFileAtomic(path, big, 0600);
    return !st && st.error().Text().find("file too large") != std::string::npos;
  }));
  EXPECT_EQ(Slurp(path), "the user's configuration");
  EXPECT_EQ(Names(), std::vector<std::string>{"config.json"});
}

TEST_F(TempDir, MissingFolderIsAnErrorWithTheErrno) {
  auto st = WriteFileAtomic(dir_ + "/missing/config.json", "x", 0600);
  ASSERT_FALSE(st);
  // Asserted before the next line dereferences the pointer.
  ASSERT_NE(st.error().As<SysErrno>(), nullptr);
  EXPECT_EQ(st.error().As<SysErrno>()->value, ENOENT);
}

TEST(WriteAll, ErrorNamesThePathWhenGiven) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);  // a pipe without a reader: EPIPE (zu ignores SIGPIPE; so does this test)
  // Must precede the write: by default SIGPIPE ends the process before EPIPE can be returned. The
  // setting lasts for the rest of the process.
  signal(SIGPIPE, SIG_IGN);
  auto st = WriteAll(fds[1], "x", "/the/pipe");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "write /the/pipe: broken pipe");
  st = WriteAll(fds[1], "x");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "write: broken pipe");
  ::close(fds[1]);
}

TEST(ReadSome, ReadsWhatIsThereThenTheEndAndKeepsTheErrno) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_TRUE(WriteAll(fds[1], "abc"));
  // Smaller than the three bytes written, so abc arrives as ab and then c. The second read returns
  // one byte without waiting for a full buffer, although the write end is still open.
  char buf[2];
  auto n = ReadSome(fds[0], buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "ab");
  n = ReadSome(fds[0], buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "c");
  ::close(fds[1]);
  // An empty pipe reports its end only once the write end is closed; before that, this read would
  // block.
  n = ReadSome(fds[0], buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);  // the end of input
  ::close(fds[0]);

  // The read end is closed now, so the same call gives an error, distinct from the zero count that
  // marks the end.
  n = ReadSome(fds[0], buf);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().Text(), "read: bad file descriptor");
  ASSERT_NE(n.error().As<SysErrno>(), nullptr);
  EXPECT_EQ(n.error().As<SysErrno>()->value, EBADF);
}

TEST(SelfPipe, NotifyWakesAPollAndDrainEmptiesIt) {
  auto pipe = SelfPipe::Create();
  ASSERT_TRUE(pipe);
  pollfd p{pipe->ReadFd(), POLLIN, 0};
  // A timeout of 0 makes poll return at once; the result 0 means that nothing is readable yet.
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  pipe->Notify('a');
  pipe->Notify('b');
  // poll counts ready descriptors, not bytes, so two notifications still give 1.
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  EXPECT_EQ(pipe->Drain(), "ab");
  // Bytes left in the pipe would keep it readable, so 0 here shows that one Drain took both.
  EXPECT_EQ(::poll(&p, 1, 0), 0);
  EXPECT_EQ(::fcntl(pipe->WriteFd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
}

}  // namespace
}  // namespace zu::base
