#pragma once
// How every tool reads its input and shapes its result, so all six answer alike.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "protocol/payloads.h"

namespace zu::runner {

// Receives a piece of a command's live output: the stream name ("stdout" or "stderr")
// and the bytes. The runner sends each piece at once; may be empty (no streaming).
using ChunkCallback = std::function<void(const std::string& stream, const std::string& chunk)>;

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
protocol::ToolResultPayload FailResult(const protocol::ToolExecutePayload& call, std::string_view code,
                                       std::string message);
// A failed result with duration_ms since `start`.
protocol::ToolResultPayload FailResultTimed(const protocol::ToolExecutePayload& call, std::string_view code,
                                            std::string message, std::chrono::steady_clock::time_point start);
// A successful result with `output` and duration_ms since `start`.
protocol::ToolResultPayload OkResult(const protocol::ToolExecutePayload& call, std::string output,
                                     std::chrono::steady_clock::time_point start);

}  // namespace zu::runner
