#pragma once
// A table of paths for PathGuard::Resolve, checked the same way on every platform; each
// platform's test has its own table.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runner/security/path_guard.h"

namespace zu::runner::testing {

struct ResolveCase {
  const char* name;
  std::string path;
  std::string want;  // the resolved path, when code is empty
  std::string code;
  std::string message;  // "" for a refusal whose text is the system's own
};

// Each case resolves to `want`, or is refused with `code` and, when given, `message`.
inline void ExpectResolves(const PathGuard& guard, const std::vector<ResolveCase>& cases) {
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = guard.Resolve(c.path);
    if (c.code.empty()) {
      ASSERT_TRUE(r.has_value()) << r.error().Text();
      EXPECT_EQ(*r, c.want);
      continue;
    }
    ASSERT_FALSE(r.has_value()) << *r;
    EXPECT_EQ(r.error().code, c.code);
    if (!c.message.empty()) {
      EXPECT_EQ(r.error().message, c.message);
      EXPECT_EQ(r.error().Text(), "[" + c.code + "] " + c.message);
    }
  }
}

}  // namespace zu::runner::testing
