#pragma once
// How every tool reads its input and shapes its result, so all six answer alike.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "protocol/payloads.h"
#include "runner/security/path_guard.h"
#include "runner/tools/tool_call.h"

namespace zu::runner {

// The value of `key` when it is a non-empty JSON string, else "" (absent).
std::string GetString(const base::Json& input, std::string_view key);
// The value of `key` when it is a JSON string, the empty string included; nullopt otherwise.
// For the arguments where "" is a real value (content, old_string, new_string).
std::optional<std::string> GetStringAllowEmpty(const base::Json& input, std::string_view key);
// The value of `key` when it is a JSON number, truncated toward zero (saturating at the
// int64 limits); nullopt for any other type.
std::optional<int64_t> GetInt(const base::Json& input, std::string_view key);
// True only when `key` holds the JSON value true.
bool GetBool(const base::Json& input, std::string_view key);

// The file of Read, Write and Edit: "path", else "file_path"; "" when neither is given.
std::string GetFilePath(const base::Json& input);
// The payload's expected_sha256 when not empty, else the string "expected_sha256" of the
// input; "" means no check.
std::string ExpectedSha256(const protocol::ToolExecutePayload& call);

// Bash time-out limits in milliseconds.
inline constexpr int64_t kDefaultBashTimeoutMs = 120000;
inline constexpr int64_t kMaxBashTimeoutMs = 600000;
// The payload's timeout_ms when above 0, else the input's timeout_ms when it is a number
// (kept even when 0 or below), else the default; then cut to the largest time-out.
int64_t BashTimeoutMs(const protocol::ToolExecutePayload& call);

// Whole milliseconds since `start`, truncated.
int64_t DurationMs(std::chrono::steady_clock::time_point start);

// A failed result of an argument check: call_id, tool and error only (no duration).
protocol::ToolResultPayload FailResult(const ToolCall& call, std::string_view code, std::string message);
// A failed result with duration_ms since the call began.
protocol::ToolResultPayload FailResultTimed(const ToolCall& call, std::string_view code, std::string message);
// A successful result with `output` and duration_ms since the call began.
protocol::ToolResultPayload OkResult(const ToolCall& call, std::string output);

// The guard's refusal of a path the call named: its code and message unchanged.
protocol::ToolResultPayload MapPathErr(const ToolCall& call, const SecurityError& refusal);
// A file-system failure: "NOT_FOUND" when a file or directory is missing (ENOENT), else
// "EXECUTION_ERROR" ("not a directory" included); the message is the error's text. Either
// result carries call_id, tool, duration_ms and error, nothing else.
protocol::ToolResultPayload MapPathErr(const ToolCall& call, const base::Error& err);
// Either of the two, as a guarded open failed.
protocol::ToolResultPayload MapPathErr(const ToolCall& call, const OpenFailure& failure);

}  // namespace zu::runner
