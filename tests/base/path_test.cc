/*
 * Pins the rules for cleaning, joining and splitting slash-separated paths and for making them
 * absolute.
 */
#include "base/path.h"

#include <gtest/gtest.h>

#include "base/fs.h"

namespace zu::base {
namespace {

TEST(Path, CleanLikeTheSystemWould) {
  // A dot-dot removes the element before it, so a/./b/../c becomes a/c. At the root it is dropped,
  // while a relative path keeps the surplus.
  const std::pair<const char*, const char*> cases[] = {
      {"", "."},           {"/", "/"},
      {"//a//b/", "/a/b"}, {"a/./b/../c", "a/c"},
      {"/..", "/"},        {"../../x", "../../x"},
      {"a/..", "."},       {"/a/b/../../..", "/"},
      {"a\\b", "a\\b"},
  };
  for (auto [in, want] : cases) EXPECT_EQ(CleanPath(in), want) << in;
  // The joined path is cleaned too: /a/../b becomes /b.
  EXPECT_EQ(JoinPath("/a", "../b"), "/b");
  EXPECT_EQ(DirName("/a/b"), "/a");
  EXPECT_EQ(DirName("b"), ".");
  EXPECT_EQ(BaseName("/a/b/"), "b");
}

TEST(Path, AbsoluteOnlyFromTheRoot) {
  const std::pair<const char*, bool> cases[] = {
      {"/", true}, {"/a/b", true}, {"//a", true}, {"", false}, {"a/b", false}, {"./a", false}, {"\\a", false},
  };
  for (auto [in, want] : cases) EXPECT_EQ(IsAbs(in), want) << in;
  EXPECT_EQ(AbsPath("/x/../y/"), "/y");
  EXPECT_EQ(AbsPath("rel/./p"), CurrentDir() + "/rel/p");
}

}  // namespace
}  // namespace zu::base
