/*
 * Checks how DispatchTool picks a tool by name: unknown names come back as an invalid-arguments
 * error, and known names get past the dispatcher. Each call is built by CallFor with an empty
 * argument object and run under a path guard rooted in the test's temporary directory.
 */
#include "runner/core/dispatch.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/types.h"

namespace zu::runner {
namespace {

protocol::ToolExecutePayload CallFor(std::string tool) {
  protocol::ToolExecutePayload call;
  call.callId = "c-1";
  call.tool = std::move(tool);
  call.input = base::Json::object();
  return call;
}

// Names must match exactly, so a different case or a trailing blank is refused. The message quotes
// the name and escapes it, so a quote mark or newline in it cannot break up the text.
TEST(DispatchTool, UnknownNamesAreRefused) {
  auto guard = NewPathGuard(::testing::TempDir(), "");
  ASSERT_TRUE(guard.has_value());
  struct Case {
    std::string tool;
    std::string message;
  } cases[] = {
      {"read", "unsupported tool \"read\""},   {"BASH", "unsupported tool \"BASH\""},
      {"", "unsupported tool \"\""},           {"Re\"ad\n", "unsupported tool \"Re\\\"ad\\n\""},
      {"Read ", "unsupported tool \"Read \""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tool);
    const protocol::ToolExecutePayload call = CallFor(c.tool);
    auto result = DispatchTool(ToolCall{.guard = *guard, .payload = call});
    EXPECT_EQ(result.callId, "c-1");
    // The result repeats the name exactly as it was sent; only the message holds the escaped form.
    EXPECT_EQ(result.tool, c.tool);
    EXPECT_FALSE(result.ok);
    ASSERT_TRUE(result.error.has_value());
    EXPECT_EQ(result.error->code, protocol::code::kInvalidArgs);
    EXPECT_EQ(result.error->message, c.message);
  }
}

// Being handed on is shown indirectly, by the absence of the dispatcher's own refusal.
TEST(DispatchTool, KnownNamesReachTheirTool) {
  auto guard = NewPathGuard(::testing::TempDir(), "");
  ASSERT_TRUE(guard.has_value());
  for (std::string_view name : {protocol::tool::kRead, protocol::tool::kWrite, protocol::tool::kEdit,
                                protocol::tool::kGlob, protocol::tool::kGrep, protocol::tool::kBash}) {
    SCOPED_TRACE(name);
    // No arguments: every tool answers for itself (a missing argument, at least), never the dispatcher.
    const protocol::ToolExecutePayload call = CallFor(std::string(name));
    auto result = DispatchTool(ToolCall{.guard = *guard, .payload = call});
    EXPECT_EQ(result.callId, "c-1");
    EXPECT_EQ(result.tool, name);
    // An error is not required here; if there is one, it must merely not be the dispatcher's.
    if (result.error) {
      EXPECT_EQ(result.error->message.find("unsupported tool"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace zu::runner
