#include "runner/tools/tool_io.h"

#include <cerrno>
#include <cmath>
#include <limits>
#include <variant>

#include "base/fs.h"
#include "protocol/types.h"

namespace zu::runner {
namespace {

const base::Json* Field(const base::Json& input, std::string_view key) {
  if (!input.is_object()) return nullptr;
  auto it = input.find(key);
  if (it == input.end()) return nullptr;
  return &*it;
}

}  // namespace

std::string GetString(const base::Json& input, std::string_view key) {
  const base::Json* v = Field(input, key);
  if (v == nullptr || !v->is_string()) return "";
  return v->get<std::string>();
}

std::optional<std::string> GetStringAllowEmpty(const base::Json& input, std::string_view key) {
  const base::Json* v = Field(input, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<int64_t> GetInt(const base::Json& input, std::string_view key) {
  const base::Json* v = Field(input, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  if (v->is_number_integer()) {
    if (v->is_number_unsigned()) {
      uint64_t u = v->get<uint64_t>();
      if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::numeric_limits<int64_t>::max();
      return static_cast<int64_t>(u);
    }
    return v->get<int64_t>();
  }
  double d = std::trunc(v->get<double>());
  if (std::isnan(d)) return std::nullopt;
  // Converting an out-of-range double is undefined; saturate instead.
  if (d >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (d <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(d);
}

bool GetBool(const base::Json& input, std::string_view key) {
  const base::Json* v = Field(input, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

std::string GetFilePath(const base::Json& input) {
  std::string p = GetString(input, "path");
  if (!p.empty()) return p;
  return GetString(input, "file_path");
}

std::string ExpectedSha256(const protocol::ToolExecutePayload& call) {
  if (!call.expectedSha256.empty()) return call.expectedSha256;
  return GetString(call.input, "expected_sha256");
}

int64_t BashTimeoutMs(const protocol::ToolExecutePayload& call) {
  int64_t t = kDefaultBashTimeoutMs;
  if (call.timeoutMs > 0) {
    t = call.timeoutMs;
  } else if (auto in = GetInt(call.input, "timeout_ms")) {
    t = *in;
  }
  return t > kMaxBashTimeoutMs ? kMaxBashTimeoutMs : t;
}

int64_t DurationMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

protocol::ToolResultPayload FailResult(const ToolCall& call, std::string_view code, std::string message) {
  protocol::ToolResultPayload r;
  r.callId = call.payload.callId;
  r.tool = call.payload.tool;
  r.ok = false;
  r.error = protocol::ToolError{.code = std::string(code), .message = std::move(message)};
  return r;
}

protocol::ToolResultPayload FailResultTimed(const ToolCall& call, std::string_view code, std::string message) {
  protocol::ToolResultPayload r = FailResult(call, code, std::move(message));
  r.durationMs = DurationMs(call.start);
  return r;
}

protocol::ToolResultPayload OkResult(const ToolCall& call, std::string output) {
  protocol::ToolResultPayload r;
  r.callId = call.payload.callId;
  r.tool = call.payload.tool;
  r.ok = true;
  r.output = std::move(output);
  r.durationMs = DurationMs(call.start);
  return r;
}

protocol::ToolResultPayload MapPathErr(const ToolCall& call, const SecurityError& refusal) {
  return FailResultTimed(call, refusal.code, refusal.message);
}

protocol::ToolResultPayload MapPathErr(const ToolCall& call, const base::Error& err) {
  const base::SysErrno* no = err.As<base::SysErrno>();
  // Only a path that does not exist is "not found". A path through a regular file
  // ("file.txt/x", a working directory that is a file) exists as far as it goes; the
  // failure is that it is used as a directory.
  const bool missing = no != nullptr && no->value == ENOENT;
  return FailResultTimed(call, missing ? protocol::code::kNotFound : protocol::code::kExecutionError, err.Text());
}

protocol::ToolResultPayload MapPathErr(const ToolCall& call, const OpenFailure& failure) {
  return std::visit([&call](const auto& f) { return MapPathErr(call, f); }, failure);
}

}  // namespace zu::runner
