/*
 * Checks how a tool call's JSON arguments are read and how failures become result payloads. The
 * argument tests build small JSON values and compare what each getter returns, covering absent
 * keys, wrong types and out-of-range numbers. The failure tests wrap a payload in a ToolCall whose
 * start lies a few milliseconds in the past, so the reported duration has a known lower bound.
 * They then check that the result carries the call's id and tool name along with an error code and
 * message.
 */
#include "runner/tools/tool_io.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <limits>

#include "base/fs.h"
#include "runner/tools/tool_fault.h"

namespace zu::runner {
namespace {

// GetString gives "" for an absent key, a wrong type and a real empty string alike.
// GetStringAllowEmpty keeps the last case apart by returning nullopt for a value that is not a
// string.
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
  // The array does hold true at position 0, but a key is not taken as an index.
  EXPECT_FALSE(GetBool(base::Json::array({true}), "0"));
}

// Fractions are cut toward zero, so -2.9 gives -2 and not -3. Numbers outside the int64_t range
// stop at its nearest end: the largest uint64_t gives kMax, where a plain cast would give -1.
// Strings, booleans and null are not converted and give nullopt.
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

// Only a JSON true counts; 1 and "true" are not coerced.
TEST(ToolInput, Bools) {
  EXPECT_TRUE(GetBool({{"b", true}}, "b"));
  EXPECT_FALSE(GetBool({{"b", false}}, "b"));
  EXPECT_FALSE(GetBool({{"b", "true"}}, "b"));
  EXPECT_FALSE(GetBool({{"b", 1}}, "b"));
  EXPECT_FALSE(GetBool(base::Json::object(), "b"));
}

// An empty "path" counts as absent, so "file_path" is used instead.
TEST(ToolInput, FilePathAndExpectedHash) {
  EXPECT_EQ(GetFilePath({{"path", "a"}, {"file_path", "b"}}), "a");
  EXPECT_EQ(GetFilePath({{"path", ""}, {"file_path", "b"}}), "b");
  EXPECT_EQ(GetFilePath({{"file_path", 3}}), "");
  protocol::ToolExecutePayload call;
  call.input = {{"expected_sha256", "in"}};
  EXPECT_EQ(ExpectedSha256(call), "in");
  // The input still holds "in" here, so this shows that a hash set on the payload wins over one in
  // the input.
  call.expectedSha256 = "payload";
  EXPECT_EQ(ExpectedSha256(call), "payload");
}

// A positive payload timeout wins over the input's, while 0 or a negative one defers to it.
// Without a numeric input value the result is 120000. The 600000 ceiling applies to both sources,
// so 15 * 60 * 1000 = 900000 is cut to it. There is no floor: 0 and -5 from the input come back
// unchanged.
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

// A refusal of the guard keeps its code and message; any other failure is NOT_FOUND for a
// missing file or directory and EXECUTION_ERROR otherwise ("not a directory" included),
// with the error's text.
TEST(MapPathErr, Table) {
  const PathGuard guard;
  protocol::ToolExecutePayload payload;
  payload.callId = "c1";
  payload.tool = "Read";
  const ToolCall call{
      .guard = guard, .start = std::chrono::steady_clock::now() - std::chrono::milliseconds(25), .payload = payload};
  auto missing = base::ReadFile("/nonexistent-zu-dir/file");
  ASSERT_FALSE(missing.has_value());
  // Needs /etc/hostname to exist as a regular file; on a host without it the error would be a
  // missing file and the row below would not match.
  auto notDir = base::ReadFile("/etc/hostname/x");
  ASSERT_FALSE(notDir.has_value());
  // The table also wraps this refusal's text in an ordinary error, which must map to
  // EXECUTION_ERROR: the error's type decides the code, not a "[DENIED]" in its message.
  const SecurityError sec{"DENIED", "access to sensitive path \"/h/.ssh\" is denied"};
  struct {
    const char* name;
    protocol::ToolResultPayload result;
    std::string code;
    std::string message;
  } cases[] = {
      {"security error keeps code and message", MapPathErr(call, sec), "DENIED",
       "access to sensitive path \"/h/.ssh\" is denied"},
      {"missing file", MapPathErr(call, missing.error()), "NOT_FOUND",
       "open /nonexistent-zu-dir/file: no such file or directory"},
      {"not a directory", MapPathErr(call, notDir.error()), "EXECUTION_ERROR", "open /etc/hostname/x: not a directory"},
      {"permission", MapPathErr(call, base::PathError("open", "/p", EACCES)), "EXECUTION_ERROR",
       "open /p: permission denied"},
      {"a refusal's text in another error", MapPathErr(call, base::Error::Wrap("tool: ", base::Error::New(sec.Text()))),
       "EXECUTION_ERROR", "tool: [DENIED] access to sensitive path \"/h/.ssh\" is denied"},
      {"plain", MapPathErr(call, base::Error::New("boom")), "EXECUTION_ERROR", "boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const protocol::ToolResultPayload& r = c.result;
    EXPECT_EQ(r.callId, "c1");
    EXPECT_EQ(r.tool, "Read");
    EXPECT_FALSE(r.ok);
    EXPECT_GE(r.durationMs, 25);
    EXPECT_TRUE(r.output.empty());
    EXPECT_TRUE(r.data.is_null());
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->code, c.code);
    EXPECT_EQ(r.error->message, c.message);
  }
}

TEST(ToolFault, ExceptionsBecomeResults) {
  protocol::ToolExecutePayload call;
  call.callId = "c9";
  call.tool = "Read";
  const PathGuard guard;
  const ToolCall toolCall{
      .guard = guard, .start = std::chrono::steady_clock::now() - std::chrono::milliseconds(3), .payload = call};
  struct {
    const char* name;
    // Kept as a callable so that the throw happens inside CatchToolFault and not while the table
    // is being built.
    std::function<protocol::ToolResultPayload()> body;
    // Empty when the text comes from a library exception and may vary; then only the "internal
    // error: " prefix is checked.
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
    protocol::ToolResultPayload r = CatchToolFault(toolCall, c.body);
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
  // A body that does not throw has its own result handed back, so ok stays true.
  protocol::ToolResultPayload fine = CatchToolFault(toolCall, [] { return protocol::ToolResultPayload{.ok = true}; });
  EXPECT_TRUE(fine.ok);
}

}  // namespace
}  // namespace zu::runner
