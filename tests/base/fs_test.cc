#include "base/fs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace zu::base {
namespace {

TEST(Home, FromEnvironmentThenPasswordDatabase) {
  const char* saved = getenv("HOME");
  std::string keep = saved ? saved : "";
  setenv("HOME", "/some/home", 1);
  EXPECT_EQ(HomeDir(), "/some/home");
  setenv("HOME", "", 1);
  EXPECT_FALSE(HomeDir().empty());  // the password database still knows the user
  if (saved) setenv("HOME", keep.c_str(), 1);
  EXPECT_FALSE(CurrentUserName().empty());
}

TEST(ReadFile, ErrorsNameThePath) {
  auto r = ReadFile("/nonexistent/zu-file");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().Text(), "open /nonexistent/zu-file: no such file or directory");
  ASSERT_NE(r.error().As<SysErrno>(), nullptr);
  EXPECT_EQ(r.error().As<SysErrno>()->value, ENOENT);
}

}  // namespace
}  // namespace zu::base
