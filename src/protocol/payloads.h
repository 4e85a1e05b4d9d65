#pragma once
// The session envelope's payload records. Members carry the JSON keys' names; ToJson writes
// the keys in the listed order with the "omitted when empty" rules, DecodeXxx reads them
// (missing keys give empty values). Object-valued fields are base::Json (keys ascending);
// a null Json means "absent".

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"

namespace zu::protocol {

struct ToolExecutePayload {
  std::string callId;
  std::string tool;
  base::Json input;  // object, or null when absent
  bool idempotent = false;
  std::string expectedSha256;
  int64_t timeoutMs = 0;
};

struct ToolError {
  std::string code;
  std::string message;
  std::string expectedSha256;
  std::string actualSha256;
  base::Json details;  // object, or null when absent
};

struct ToolResultPayload {
  std::string callId;
  std::string tool;
  bool ok = false;
  std::string output;
  base::Json data;  // object, or null when absent
  std::string sha256;
  std::string actualSha256;
  std::optional<ToolError> error;
  int64_t durationMs = 0;
};

struct ToolOutputChunkPayload {
  std::string callId;
  std::string stream;
  std::string chunk;
  int64_t offset = 0;
};

struct ToolStatusQueryPayload {
  std::string callId;
};

struct ToolCancelPayload {
  std::string callId;
  std::string reason;
};

struct UserPromptPayload {
  std::string promptId;
  std::string text;
};

struct CancelPayload {
  std::string reason;
  std::string turnId;
};

struct PermissionResponsePayload {
  std::string callId;
  std::string decision;
  std::string reason;
  bool remember = false;
};

struct ReplayRequestPayload {
  int64_t lastSeq = 0;
};

struct PtyDataPayload {
  std::string data;
};

struct PtyResizePayload {
  int64_t cols = 0;
  int64_t rows = 0;
};

struct SessionStatusPayload {
  std::string status;
  std::string detail;
  std::string code;
  base::Json params;  // object, or null when absent
  std::optional<bool> runnerConnected;
  std::optional<bool> runtimeConnected;
};

struct DeltaPayload {
  std::string turnId;
  std::string delta;
  bool done = false;
};

struct PermissionRequestPayload {
  std::string callId;
  std::string tool;
  std::string description;
  base::Json input;  // object, or null when absent
  std::string riskLevel;
};

struct PermissionResolvedPayload {
  std::string callId;
  std::string decision;
  std::string resolvedBy;
  std::string reason;
};

// One element of the gateway's session list (travels over HTTP, not in an envelope).
struct SessionSummary {
  std::string sessionId;
  std::string userId;
  std::string accountId;
  std::string mode;
  int64_t clients = 0;
  bool runnerConnected = false;
  bool runtimeConnected = false;
  std::string createdAt;
};

// Encoding: every record has an overload. Decoding: DecodeXxx(json) fails when a present
// key has the wrong JSON type (the receiver then drops the message); null counts as missing.
#define ZU_PROTOCOL_RECORD(T)           \
  base::OrderedJson ToJson(const T& v); \
  base::Result<T> Decode##T(const base::Json& j);

ZU_PROTOCOL_RECORD(ToolExecutePayload)
ZU_PROTOCOL_RECORD(ToolError)
ZU_PROTOCOL_RECORD(ToolResultPayload)
ZU_PROTOCOL_RECORD(ToolOutputChunkPayload)
ZU_PROTOCOL_RECORD(ToolStatusQueryPayload)
ZU_PROTOCOL_RECORD(ToolCancelPayload)
ZU_PROTOCOL_RECORD(UserPromptPayload)
ZU_PROTOCOL_RECORD(CancelPayload)
ZU_PROTOCOL_RECORD(PermissionResponsePayload)
ZU_PROTOCOL_RECORD(ReplayRequestPayload)
ZU_PROTOCOL_RECORD(PtyDataPayload)
ZU_PROTOCOL_RECORD(PtyResizePayload)
ZU_PROTOCOL_RECORD(SessionStatusPayload)
ZU_PROTOCOL_RECORD(DeltaPayload)
ZU_PROTOCOL_RECORD(PermissionRequestPayload)
ZU_PROTOCOL_RECORD(PermissionResolvedPayload)
ZU_PROTOCOL_RECORD(SessionSummary)
#undef ZU_PROTOCOL_RECORD

// Payloads given as JSON values are taken as they are.
inline base::OrderedJson ToJson(const base::OrderedJson& v) { return v; }
inline base::OrderedJson ToJson(const base::Json& v) { return base::OrderedJson(v); }

// Decodes a payload's raw JSON text into T, e.g. DecodePayload<DeltaPayload>(env.payload).
template <class T>
base::Result<T> DecodePayload(std::string_view raw);

}  // namespace zu::protocol
