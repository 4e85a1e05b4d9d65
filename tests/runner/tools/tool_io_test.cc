#include "runner/tools/tool_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <limits>

#include "runner/tools/tool_fault.h"

namespace zu::runner {
namespace {

TEST(ToolInput, Strings) {
  base::Json in = {{"s", "x"}, {"empty", ""}, {"num", 1}, {"null", nullptr}, {"arr", {1}}};
  EXPECT_EQ(GetString(in, "s"), "x");
  EXPECT_EQ(GetString(in, "empty"), "");
  EXPECT_EQ(GetString(in, "num"), "");
  EXPECT_EQ(GetString(in, "missing"), "");
  EXPECT_EQ(GetStringAllowEmpty(in, "empty"), std::optional<std::string>(""));
  EXPECT_EQ(GetStringAllowEmpty(in, "null"), std::nullopt);
  EXPECT_EQ(GetStringAllowEmpty(in, "arr"), std::nullopt);
  // Input that is not an object has no arguments at all.
  EXPECT_EQ(GetString(base::Json("s"), "s"), "");
  EXPECT_EQ(GetString(base::Json(), "s"), "");
  EXPECT_FALSE(GetBool(base::Json::array({true}), "0"));
}

TEST(ToolInput, Ints) {
  const int64_t kMax = std::numeric_limits<int64_t>::max();
  const int64_t kMin = std::numeric_limits<int64_t>::min();
  struct {
    base::Json value;
    std::optional<int64_t> want;
  } cases[] = {
      {5, 5},
      {-5, -5},
      {2.9, 2},
      {-2.9, -2},
      {0.5, 0},
      {1e300, kMax},
      {-1e300, kMin},
      {"3", std::nullopt},
      {true, std::nullopt},
      {nullptr, std::nullopt},
      {base::Json(std::numeric_limits<uint64_t>::max()), kMax},
  };
  for (const auto& c : cases) {
    base::Json in = {{"n", c.value}};
    EXPECT_EQ(GetInt(in, "n"), c.want) << c.value.dump();
  }
}

TEST(ToolInput, Bools) {
  EXPECT_TRUE(GetBool({{"b", true}}, "b"));
  EXPECT_FALSE(GetBool({{"b", false}}, "b"));
  EXPECT_FALSE(GetBool({{"b", "true"}}, "b"));
  EXPECT_FALSE(GetBool({{"b", 1}}, "b"));
  EXPECT_FALSE(GetBool(base::Json::object(), "b"));
}

TEST(ToolInput, FilePathAndExpectedHash) {
  EXPECT_EQ(GetFilePath({{"path", "a"}, {"file_path", "b"}}), "a");
  EXPECT_EQ(GetFilePath({{"path", ""}, {"file_path", "b"}}), "b");
  EXPECT_EQ(GetFilePath({{"file_path", 3}}), "");
  protocol::ToolExecutePayload call;
  call.input = {{"expected_sha256", "in"}};
  EXPECT_EQ(ExpectedSha256(call), "in");
  call.expectedSha256 = "payload";
  EXPECT_EQ(ExpectedSha256(call), "payload");
}

TEST(ToolInput, BashTimeout) {
  struct {
    int64_t payload;
    base::Json input;
    int64_t want;
  } cases[] = {
      {0, base::Json::object(), 120000},
      {0, {{"timeout_ms", 15 * 60 * 1000}}, 600000},
      {15 * 60 * 1000, base::Json::object(), 600000},
      {5000, {{"timeout_ms", 1}}, 5000},
      {-1, {{"timeout_ms", 7}}, 7},
      {0, {{"timeout_ms", 0}}, 0},
      {0, {{"timeout_ms", -5}}, -5},
      {0, {{"timeout_ms", 2.9}}, 2},
      {0, {{"timeout_ms", "100"}}, 120000},
  };
  for (const auto& c : cases) {
    protocol::ToolExecutePayload call;
    call.timeoutMs = c.payload;
    call.input = c.input;
    EXPECT_EQ(BashTimeoutMs(call), c.want) << c.payload << " " << c.input.dump();
  }
}

TEST(ToolFault, ExceptionsBecomeResults) {
  protocol::ToolExecutePayload call;
  call.callId = "c9";
  call.tool = "Read";
  auto start = std::chrono::steady_clock::now() - std::chrono::milliseconds(3);
  struct {
    const char* name;
    std::function<protocol::ToolResultPayload()> body;
    std::string message;
  } cases[] = {
      {"allocation", []() -> protocol::ToolResultPayload { throw std::bad_alloc(); }, "internal error: out of memory"},
      {"json type", []() -> protocol::ToolResultPayload { return {.output = base::Json(1).get<std::string>()}; }, ""},
      {"filesystem",
       []() -> protocol::ToolResultPayload {
         return {.durationMs = static_cast<int64_t>(std::filesystem::file_size("/nonexistent-zu"))};
       },
       ""},
      {"not an exception class", []() -> protocol::ToolResultPayload { throw 42; }, "internal error: unknown failure"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    protocol::ToolResultPayload r = CatchToolFault(call, start, c.body);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.callId, "c9");
    EXPECT_EQ(r.tool, "Read");
    EXPECT_GE(r.durationMs, 3);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, "EXECUTION_ERROR");
    if (!c.message.empty()) {
      EXPECT_EQ(r.error->message, c.message);
    } else {
      EXPECT_TRUE(r.error->message.starts_with("internal error: ")) << r.error->message;
    }
  }
  protocol::ToolResultPayload fine =
      CatchToolFault(call, start, [] { return protocol::ToolResultPayload{.ok = true}; });
  EXPECT_TRUE(fine.ok);
}

}  // namespace
}  // namespace zu::runner
