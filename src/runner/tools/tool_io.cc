#include "runner/tools/tool_io.h"

#include <cmath>
#include <limits>

namespace zu::runner {
namespace {

const base::Json* field(const base::Json& input, std::string_view key) {
  if (!input.is_object()) return nullptr;
  auto it = input.find(key);
  if (it == input.end()) return nullptr;
  return &*it;
}

}  // namespace

std::string getString(const base::Json& input, std::string_view key) {
  const base::Json* v = field(input, key);
  if (v == nullptr || !v->is_string()) return "";
  return v->get<std::string>();
}

std::optional<std::string> getStringAllowEmpty(const base::Json& input, std::string_view key) {
  const base::Json* v = field(input, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

std::optional<int64_t> getInt(const base::Json& input, std::string_view key) {
  const base::Json* v = field(input, key);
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

bool getBool(const base::Json& input, std::string_view key) {
  const base::Json* v = field(input, key);
  return v != nullptr && v->is_boolean() && v->get<bool>();
}

std::string getFilePath(const base::Json& input) {
  std::string p = getString(input, "path");
  if (!p.empty()) return p;
  return getString(input, "file_path");
}

std::string expectedSha256(const protocol::ToolExecutePayload& call) {
  if (!call.expected_sha256.empty()) return call.expected_sha256;
  return getString(call.input, "expected_sha256");
}

int64_t bashTimeoutMs(const protocol::ToolExecutePayload& call) {
  int64_t t = kDefaultBashTimeoutMs;
  if (call.timeout_ms > 0) {
    t = call.timeout_ms;
  } else if (auto in = getInt(call.input, "timeout_ms")) {
    t = *in;
  }
  return t > kMaxBashTimeoutMs ? kMaxBashTimeoutMs : t;
}

int64_t durationMs(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

protocol::ToolResultPayload failResult(const protocol::ToolExecutePayload& call, std::string_view code,
                                       std::string message) {
  protocol::ToolResultPayload r;
  r.call_id = call.call_id;
  r.tool = call.tool;
  r.ok = false;
  r.error = protocol::ToolError{.code = std::string(code), .message = std::move(message)};
  return r;
}

protocol::ToolResultPayload failResultTimed(const protocol::ToolExecutePayload& call, std::string_view code,
                                            std::string message, std::chrono::steady_clock::time_point start) {
  protocol::ToolResultPayload r = failResult(call, code, std::move(message));
  r.duration_ms = durationMs(start);
  return r;
}

protocol::ToolResultPayload okResult(const protocol::ToolExecutePayload& call, std::string output,
                                     std::chrono::steady_clock::time_point start) {
  protocol::ToolResultPayload r;
  r.call_id = call.call_id;
  r.tool = call.tool;
  r.ok = true;
  r.output = std::move(output);
  r.duration_ms = durationMs(start);
  return r;
}

}  // namespace zu::runner
