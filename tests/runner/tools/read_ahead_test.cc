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
    std::string got;
    for (;;) {
      auto piece = ahead.Next();
      ASSERT_TRUE(piece.has_value()) << piece.error().Text();
      if (piece->empty()) break;
      got.append(*piece);
    }
    EXPECT_EQ(got, content);
  }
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
