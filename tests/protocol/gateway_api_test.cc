#include "protocol/gateway_api.h"

#include <gtest/gtest.h>

namespace zu::protocol::gateway {
namespace {

TEST(Gateway, TtyDisabledRefusal) {
  struct Case {
    int status;
    const char* body;
    bool want;
  } cases[] = {
      {403, R"({"code":"TTY_DISABLED"})", true},
      {403, R"({"code":"TTY_DISABLED","message":"terminal mode is off"})", true},
      {401, R"({"code":"TTY_DISABLED"})", false},
      {403, R"({"code":"FORBIDDEN"})", false},
      {403, R"({"code":1})", false},
      {403, R"(["TTY_DISABLED"])", false},
      {403, "TTY_DISABLED", false},
      {403, "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsTtyDisabledRefusal(c.status, c.body), c.want) << c.status << " " << c.body;
}

TEST(Gateway, SessionPathEscapesIdentifier) {
  struct Case {
    const char* id;
    const char* want;
  } cases[] = {
      {"abc-123_x~", "/sessions/abc-123_x~"},
      {"..", "/sessions/%2E%2E"},
      {"a/b?c#d", "/sessions/a%2Fb%3Fc%23d"},
      {"\xe4\xbd\xa0", "/sessions/%E4%BD%A0"},
  };
  for (const auto& c : cases) EXPECT_EQ(SessionPath(c.id), c.want);
}

}  // namespace
}  // namespace zu::protocol::gateway
