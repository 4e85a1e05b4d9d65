#pragma once
// JSON-RPC 2.0 framing for the IDE side: decoding one input line, keeping request ids as the
// IDE wrote them, and encoding one output line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"

namespace zu::client {

struct JsonRpcError {
  int64_t code = 0;
  std::string message;
};

// One decoded input line. A member missing on the line (or null, except "id") is nullopt.
struct JsonRpcEnvelope {
  std::optional<std::string> id;  // the raw JSON text of "id", as written (white space around it removed)
  std::optional<std::string> method;
  std::optional<base::Json> params;  // always an object
  std::optional<base::Json> result;
  std::optional<JsonRpcError> error;
};

inline constexpr int64_t kJsonRpcParseError = -32700;
inline constexpr int64_t kJsonRpcInvalidRequest = -32600;
inline constexpr int64_t kJsonRpcInvalidParams = -32602;
inline constexpr int64_t kJsonRpcMethodNotFound = -32601;
// ACP's codes: -32000 is also "authentication required", -32002 "resource not found".
inline constexpr int64_t kAcpServerError = -32000;
inline constexpr int64_t kAcpResourceNotFound = -32002;
inline constexpr int64_t kAcpPromptBusy = -32002;

// Why a line could not be taken, as the typed part of DecodeJsonRpcLine's error: the
// JSON-RPC error code to answer with (0: answer nothing, as for a malformed response to one
// of our own requests) and the raw id to answer to (absent: null).
struct JsonRpcLineFault {
  int64_t code = 0;
  std::optional<std::string> id;
};

// Fails when the line is not JSON (-32700), not a request, notification or response
// (-32600), or a request whose "params" is not an object (-32602, answered to its id); the
// error carries a JsonRpcLineFault.
base::Result<JsonRpcEnvelope> DecodeJsonRpcLine(std::string_view line);

// The raw text of `key`'s value in a JSON object text that is already known to be valid
// (the last one wins when the key repeats, as for the parsed value).
std::optional<std::string_view> RawJsonMember(std::string_view objectText, std::string_view key);

// Valid raw JSON without insignificant white space, with <, >, & and U+2028/U+2029 inside
// strings written as \u escapes; numbers and string escapes stay as written.
std::string CompactRawJson(std::string_view raw);

// "s:" and the string's value for a string id, "r:" and the trimmed raw text otherwise, so
// 7 and "7" are different keys.
std::string NormalizeJsonIdKey(std::string_view rawId);

// One output line: compact, keys ascending, HTML characters escaped, a final LF. With
// `rawId`, the object gets an "id" member holding that raw JSON verbatim (compacted).
std::string EncodeRpcLine(const base::Json& value, std::optional<std::string_view> rawId = std::nullopt);

}  // namespace zu::client
