/*
 * Pins down when a gateway reply counts as a terminal mode refusal: status 403 together with a
 * JSON object whose code is the string TTY_DISABLED, while extra members are ignored and an empty,
 * non-JSON or differently shaped body gives false.
 */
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

}  // namespace
}  // namespace zu::protocol::gateway
