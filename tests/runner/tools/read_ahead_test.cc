#include "runner/tools/read_ahead.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "base/unique_fd.h"
#include "support/env_sandbox.h"

namespace zu::runner {
namespace {

// Bytes that differ from piece to piece, so a piece handed out twice or out of order shows.
std::string Content(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i / 4093 + i) % 26);
  return s;
}

// Everything `ahead` hands out up to the end; a failure is reported and ends it early.
std::string Drain(ReadAhead& ahead) {
  std::string got;
  for (;;) {
    auto piece = ahead.Next();
    if (!piece) {
      ADD_FAILURE() << piece.error().Text();
      return got;
    }
    if (piece->empty()) return got;
    got.append(*piece);
  }
}

TEST(ReadAhead, HandsOutTheWholeFileInOrderThenTheEnd) {
  constexpr size_t kMiB = size_t{1} << 20;
  const size_t sizes[] = {0, 1, kMiB - 1, kMiB, kMiB + 1, 4 * kMiB, 9 * kMiB + 7};
  zu::testing::EnvSandbox sandbox;
  for (size_t n : sizes) {
    SCOPED_TRACE(n);
    const std::string path = sandbox.Root() + "/f";
    const std::string content = Content(n);
    zu::testing::EnvSandbox::WriteFile(path, content, 0600);
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    ReadAhead ahead(fd.Get(), path);
    const std::string got = Drain(ahead);
    EXPECT_EQ(got, content);
  }
}

// Holes are handed out as zeros without being read: islands of data between them, at and off
// piece boundaries, and a hole that runs to the end, come out exactly where they are.
TEST(ReadAhead, SparseFilesComeOutWithTheirHolesAsZeros) {
  constexpr size_t kMiB = size_t{1} << 20;
  zu::testing::EnvSandbox sandbox;
  const std::string path = sandbox.Root() + "/sparse";
  const size_t size = 9 * kMiB + 3;
  const struct {
    size_t at;
    std::string bytes;
  } islands[] = {{0, "head"}, {3 * kMiB + 5, "island"}, {4 * kMiB, Content(kMiB + 17)}, {7 * kMiB - 2, "edge"}};
  std::string want(size, '\0');
  {
    base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    ASSERT_TRUE(fd);
    for (const auto& island : islands) {
      ASSERT_EQ(::pwrite(fd.Get(), island.bytes.data(), island.bytes.size(), static_cast<off_t>(island.at)),
                static_cast<ssize_t>(island.bytes.size()));
      want.replace(island.at, island.bytes.size(), island.bytes);
    }
    ASSERT_EQ(::ftruncate(fd.Get(), static_cast<off_t>(size)), 0);
  }
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  ReadAhead ahead(fd.Get(), path);
  const std::string got = Drain(ahead);
  ASSERT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want);
}

TEST(ReadAhead, StoppedEarlyItEndsItsThread) {
  zu::testing::EnvSandbox sandbox;
  const std::string path = sandbox.Root() + "/f";
  zu::testing::EnvSandbox::WriteFile(path, Content(size_t{12} << 20), 0600);
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  {
    ReadAhead ahead(fd.Get(), path);
    auto first = ahead.Next();
    ASSERT_TRUE(first.has_value());
    EXPECT_FALSE(first->empty());
  }  // the reader is several pieces ahead and waiting for room: it must end, not hang
  ReadAhead untouched(fd.Get(), path);
}

TEST(ReadAhead, AReadErrorNamesTheFile) {
  // A folder opened for reading fails at the first read.
  zu::testing::EnvSandbox sandbox;
  base::UniqueFd fd(::open(sandbox.Root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  ReadAhead ahead(fd.Get(), "/the/dir");
  auto piece = ahead.Next();
  ASSERT_FALSE(piece.has_value());
  EXPECT_EQ(piece.error().Text(), "read /the/dir: is a directory");
}

}  // namespace
}  // namespace zu::runner
