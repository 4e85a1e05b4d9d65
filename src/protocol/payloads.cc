/*
 * Converts payload records to JSON objects and back. For most types DecodePayload parses the raw
 * text into a tree, decodeAs picks the decoder by type, and a FieldReader fills the record key by
 * key, handing back either the record or the first type error. PtyDataPayload skips the tree and
 * is read by a JsonScanner. Keys that no decoder asks for are ignored. A new record needs a
 * ToJson, a decoder, a ZU_DECODER line and an instantiation at the end.
 */
#include "protocol/payloads.h"

#include <fmt/format.h>

#include <type_traits>

#include "base/strings.h"
#include "protocol/json_scan.h"

namespace zu::protocol {
namespace {

using base::Json;
using base::OrderedJson;

// Names a value's kind for type errors. The three number kinds share one name, since the message
// speaks of the JSON text and not of how the parser stored it.
std::string_view KindOf(const Json& v) {
  switch (v.type()) {
    case Json::value_t::object:
      return "object";
    case Json::value_t::array:
      return "array";
    case Json::value_t::string:
      return "string";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::number_float:
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "number";
    default:
      return "null";
  }
}

// Reads the keys of one record. The first type error is kept and reported at the end; a
// missing or null key leaves the field at its empty value.
class FieldReader {
 public:
  FieldReader(const Json& j, std::string_view record) : j_(j), record_(record) {}

  // Has to run before the fields are read: Find treats a non-object as having no keys, so without
  // this check an array or a number would decode into an empty record with no error. A null passes
  // and does give an empty record.
  base::Status Start() const {
    if (j_.is_null() || j_.is_object()) return {};
    return base::Fail(fmt::format("json: cannot unmarshal {} into {}", KindOf(j_), record_));
  }

  // On a missing key, a null or a wrong type, out keeps the value it had, as in the other field
  // methods.
  void Text(const char* key, std::string& out) {
    if (const Json* v = Find(key)) {
      if (v->is_string()) {
        out = v->get<std::string>();
      } else {
        Fail(key, *v, "string");
      }
    }
  }

  void Int(const char* key, int64_t& out) {
    if (const Json* v = Find(key)) {
      // is_number_integer is also true for unsigned values, so those are excluded here and get
      // their own range test below. Without it 9223372036854775808 would turn negative. Floats
      // match neither branch, so 5.0 is refused.
      if (v->is_number_integer() && !v->is_number_unsigned()) {
        out = v->get<int64_t>();
      } else if (v->is_number_unsigned() && v->get<uint64_t>() <= static_cast<uint64_t>(INT64_MAX)) {
        out = static_cast<int64_t>(v->get<uint64_t>());
      } else {
        Fail(key, *v, "int64");
      }
    }
  }

  void Bool(const char* key, bool& out) {
    if (const Json* v = Find(key)) {
      if (v->is_boolean()) {
        out = v->get<bool>();
      } else {
        Fail(key, *v, "bool");
      }
    }
  }

  // Leaves out unset for a missing or null key, so the caller can tell "not sent" from false.
  void OptionalBool(const char* key, std::optional<bool>& out) {
    if (const Json* v = Find(key)) {
      if (v->is_boolean()) {
        out = v->get<bool>();
      } else {
        Fail(key, *v, "bool");
      }
    }
  }

  void Object(const char* key, Json& out) {
    if (const Json* v = Find(key)) {
      // Arrays and plain values are refused; an empty object is accepted and stored as it is.
      if (v->is_object()) {
        out = *v;
      } else {
        Fail(key, *v, "object");
      }
    }
  }

  // Decodes a nested record through the given function. Its error is kept unchanged and so names
  // the inner record, for example ToolError.code, not the field of the outer one that holds it.
  template <class T>
  void Record(const char* key, std::optional<T>& out, base::Result<T> (*decode)(const Json&)) {
    if (const Json* v = Find(key)) {
      auto r = decode(*v);
      if (r) {
        out = std::move(*r);
      } else if (!err_) {
        err_ = r.error();
      }
    }
  }

  // Type errors surface only here, so a decoder has to return through this call; the partly filled
  // record is dropped when there is one.
  template <class T>
  base::Result<T> Finish(T value) const {
    if (err_) return base::Fail(*err_);
    return value;
  }

 private:
  // Folds "missing" and "null" into one answer, which gives the field methods the same treatment
  // of both. The pointer leads into the document and is not a copy.
  const Json* Find(const char* key) const {
    if (!j_.is_object()) return nullptr;
    auto it = j_.find(key);
    if (it == j_.end() || it->is_null()) return nullptr;
    return &*it;
  }
  // A number under "code" gives "json: cannot unmarshal number into field ToolError.code of type
  // string".
  void Fail(const char* key, const Json& v, std::string_view want) {
    if (err_) return;
    err_ = base::Error::New(
        fmt::format("json: cannot unmarshal {} into field {}.{} of type {}", KindOf(v), record_, key, want));
  }

  // Held by reference, so the document must outlive the reader; in the decoders it is the caller's
  // argument.
  const Json& j_;
  // A view as well; ZU_START passes a string literal, which lives as long as the program.
  std::string_view record_;
  std::optional<base::Error> err_;
};

// Null and {} count as the same; an array or a plain value does not count as empty and would be
// written.
bool EmptyObject(const Json& v) { return v.is_null() || (v.is_object() && v.empty()); }

// Writes the key even for an empty string, for fields the peer should always find. The Omit
// variants below drop empty values, and on decoding the missing key leaves the field as it was
// initialised.
void PutText(OrderedJson& o, const char* key, const std::string& v) { o[key] = v; }
void PutTextOmit(OrderedJson& o, const char* key, const std::string& v) {
  if (!v.empty()) o[key] = v;
}
// A zero is not sent, so the receiver cannot tell it from a value that was never set.
void PutIntOmit(OrderedJson& o, const char* key, int64_t v) {
  if (v != 0) o[key] = v;
}
void PutObjectOmit(OrderedJson& o, const char* key, const Json& v) {
  if (!EmptyObject(v)) o[key] = OrderedJson(v);
}

// Opens a decoder: declares the reader r and the record v, and returns early when the JSON is
// neither null nor an object. It expects the parameter to be called j and expands to several
// statements, so it must stand directly in the function body. The type name becomes the record
// name in error messages, so renaming a struct changes those texts.
#define ZU_START(T)                                            \
  FieldReader r(j, #T);                                        \
  if (auto st = r.Start(); !st) return base::Fail(st.error()); \
  T v;

}  // namespace

OrderedJson ToJson(const ToolExecutePayload& v) {
  OrderedJson o = OrderedJson::object();
  PutText(o, "call_id", v.callId);
  PutText(o, "tool", v.tool);
  // Input is written in every case, as null when unset, and {} stays {}; PutObjectOmit would drop
  // the key for both.
  o["input"] = v.input.is_null() ? OrderedJson() : OrderedJson(v.input);
  o["idempotent"] = v.idempotent;
  PutTextOmit(o, "expected_sha256", v.expectedSha256);
  PutIntOmit(o, "timeout_ms", v.timeoutMs);
  return o;
}
base::Result<ToolExecutePayload> DecodeToolExecutePayload(const Json& j) {
  ZU_START(ToolExecutePayload)
  r.Text("call_id", v.callId);
  r.Text("tool", v.tool);
  // A null input is skipped like a missing one, so the null written by ToJson reads back as an
  // unset field.
  r.Object("input", v.input);
  r.Bool("idempotent", v.idempotent);
  r.Text("expected_sha256", v.expectedSha256);
  r.Int("timeout_ms", v.timeoutMs);
  return r.Finish(std::move(v));
}

OrderedJson ToJson(const ToolError& v) {
  OrderedJson o = OrderedJson::object();
  PutText(o, "code", v.code);
  PutText(o, "message", v.message);
  PutTextOmit(o, "expected_sha256", v.expectedSha256);
  PutTextOmit(o, "actual_sha256", v.actualSha256);
  PutObjectOmit(o, "details", v.details);
  return o;
}
base::Result<ToolError> DecodeToolError(const Json& j) {
  ZU_START(ToolError)
  r.Text("code", v.code);
  r.Text("message", v.message);
  r.Text("expected_sha256", v.expectedSha256);
  r.Text("actual_sha256", v.actualSha256);
  r.Object("details", v.details);
  return r.Finish(std::move(v));
}

OrderedJson ToJson(const ToolResultPayload& v) {
  OrderedJson o = OrderedJson::object();
  PutText(o, "call_id", v.callId);
  PutTextOmit(o, "tool", v.tool);
  // Written for false too, so a failed call says so explicitly and not by a missing key.
  o["ok"] = v.ok;
  PutTextOmit(o, "output", v.output);
  PutObjectOmit(o, "data", v.data);
  PutTextOmit(o, "sha256", v.sha256);
  PutTextOmit(o, "actual_sha256", v.actualSha256);
  // Presence alone decides: an error whose texts are all empty is still sent, with its code and
  // message keys.
  if (v.error) o["error"] = ToJson(*v.error);
  PutIntOmit(o, "duration_ms", v.durationMs);
  return o;
}
base::Result<ToolResultPayload> DecodeToolResultPayload(const Json& j) {
  ZU_START(ToolResultPayload)
  r.Text("call_id", v.callId);
  r.Text("tool", v.tool);
  r.Bool("ok", v.ok);
  r.Text("output", v.output);
  r.Object("data", v.data);
  r.Text("sha256", v.sha256);
  r.Text("actual_sha256", v.actualSha256);
  // A missing or null error leaves the optional empty; a type error inside it fails the whole
  // result.
  r.Record("error", v.error, &DecodeToolError);
  r.Int("duration_ms", v.durationMs);
  return r.Finish(std::move(v));
}

OrderedJson ToJson(const ToolOutputChunkPayload& v) {
  OrderedJson o = OrderedJson::object();
  PutText(o, "call_id", v.callId);
  PutText(o, "stream", v.stream);
  PutText(o, "chunk", v.chunk);
  // A chunk at offset 0 carries no offset key, so a reader has to take a missing offset as zero.
  PutIntOmit(o, "offset", v.offset);
  return o;
}
base::Result<ToolOutputChunkPayload> DecodeToolOutputChunkPayload(const Json& j) {
  ZU_START(ToolOutputChunkPayload)
  r.Text("call_id", v.callId);
  r.Text("stream", v.stream);
  r.Text("chunk", v.chunk);
  r.Int("offset", v.offset);
  return r.Finish(std::move(v));
}

OrderedJson ToJson(const ToolStatusQueryPayload& v) {
  OrderedJson o = OrderedJson::object();
  PutText(o, "call_id", v.callId);
  return o;
}
base::Result<ToolStatusQueryPayload> DecodeToolStatusQueryPayload(const Json& j) {
  ZU_START(ToolStatusQueryPayload)
  r.Text("call_id", v.callId);
  return r.Finish(std::move(v));
}

OrderedJson ToJson(const ToolCancelPayload& v) {
  OrderedJson o = OrderedJson::object();
  PutText(o, "call_id", v.callId);
  PutTextOmit(o, "reason", v.reason);
  return o;
}
base::Result<ToolCancelPayload> DecodeToolCancelPayload(const Json& j) {
  ZU_START(ToolCancelPayload)
  r.Text("call_id", v.callId);
  r.Text("reason", v.reason);
  return r.Finish(std::move(v));
}

OrderedJson ToJson(const UserPromptPayload& v) {
  OrderedJson o = OrderedJson::object();
  PutTextOmit(o, "prompt_id", v.promptId);
  PutText(o, "text", v.text);
  return o;
}
base::Result<UserPromptPayload> DecodeUserPromptPayload(const Json& j) {
  ZU_START(UserPromptPayload)
  r.Text("prompt_id", v.promptId);
  r.Text("text", v.text);
  return r.Finish(std::move(v));
}

// Both fields may be left out, so an empty record is sent as {}.
OrderedJson ToJson(const CancelPayload& v) {
  OrderedJson o = OrderedJson::object();
  PutTextOmit(o, "reason", v.reason);
  PutTextOmit(o, "turn_id", v.turnId);
  return o;
}
base::Result<CancelPayload> DecodeCancelPayload(const Json& j) {
  ZU_START(CancelPayload)
  r.Text("reason", v.reason);
  r.Text("turn_id", v.turnId);
  return r.Finish(std::move(v));
}

OrderedJson ToJson(const PermissionResponsePayload& v) {
  OrderedJson o = OrderedJson::object();
  PutText(o, "call_id", v.callId);
  PutText(o, "decision", v.decision);
  PutTextOmit(o, "reason", v.reason);
  // Sent only when true; a missing key leaves the decoded flag at its initial value.
  if (v.remember) o["remember"] = true;
  return o;
}
base::Result<PermissionResponsePayload> DecodePermissionResponsePayload(const Json& j) {
  ZU_START(PermissionResponsePayload)
  r.Text("call_id", v.callId);
  // Any string is accepted as a decision; the decoder checks the type and not the wording.
  r.Text("decision", v.decision);
  r.Text("reason", v.reason);
  r.Bool("remember", v.remember);
  return r.Finish(std::move(v));
}

OrderedJson ToJson(const ReplayRequestPayload& v) {
  OrderedJson o = OrderedJson::object();
  // Written directly and not through PutIntOmit, so a request from sequence 0 still carries its
  // key.
  o["last_seq"] = v.lastSeq;
  return o;
}
base::Result<ReplayRequestPayload> DecodeReplayRequestPayload(const Json& j) {
  ZU_START(ReplayRequestPayload)
  r.Int("last_seq", v.lastSeq);
  return r.Finish(std::move(v));
}

OrderedJson ToJson(const PtyDataPayload& v) {
  OrderedJson o = OrderedJson::object();
  PutText(o, "data", v.data);
  return o;
}
// Serves callers that already hold a parsed tree; raw text goes through DecodePtyData below, so a
// field added to this record has to be added in both places.
base::Result<PtyDataPayload> DecodePtyDataPayload(const Json& j) {
  ZU_START(PtyDataPayload)
  r.Text("data", v.data);
  return r.Finish(std::move(v));
}

OrderedJson ToJson(const PtyResizePayload& v) {
  OrderedJson o = OrderedJson::object();
  // Both sizes are written even when zero, so the peer finds the pair complete.
  o["cols"] = v.cols;
  o["rows"] = v.rows;
  return o;
}
base::Result<PtyResizePayload> DecodePtyResizePayload(const Json& j) {
  ZU_START(PtyResizePayload)
  r.Int("cols", v.cols);
  r.Int("rows", v.rows);
  return r.Finish(std::move(v));
}

OrderedJson ToJson(const SessionStatusPayload& v) {
  OrderedJson o = OrderedJson::object();
  PutText(o, "status", v.status);
  PutTextOmit(o, "detail", v.detail);
  PutTextOmit(o, "code", v.code);
  PutObjectOmit(o, "params", v.params);
  // These flags have three states: no key when unknown, otherwise an explicit true or false.
  // OptionalBool restores the same three on decoding.
  if (v.runnerConnected) o["runner_connected"] = *v.runnerConnected;
  if (v.runtimeConnected) o["runtime_connected"] = *v.runtimeConnected;
  return o;
}
base::Result<SessionStatusPayload> DecodeSessionStatusPayload(const Json& j) {
  ZU_START(SessionStatusPayload)
  r.Text("status", v.status);
  r.Text("detail", v.detail);
  r.Text("code", v.code);
  r.Object("params", v.params);
  r.OptionalBool("runner_connected", v.runnerConnected);
  r.OptionalBool("runtime_connected", v.runtimeConnected);
  return r.Finish(std::move(v));
}

OrderedJson ToJson(const DeltaPayload& v) {
  OrderedJson o = OrderedJson::object();
  PutTextOmit(o, "turn_id", v.turnId);
  // The text is written even when empty, so a closing message with done set may carry an empty
  // delta.
  PutText(o, "delta", v.delta);
  if (v.done) o["done"] = true;
  return o;
}
base::Result<DeltaPayload> DecodeDeltaPayload(const Json& j) {
  ZU_START(DeltaPayload)
  r.Text("turn_id", v.turnId);
  r.Text("delta", v.delta);
  r.Bool("done", v.done);
  return r.Finish(std::move(v));
}

OrderedJson ToJson(const PermissionRequestPayload& v) {
  OrderedJson o = OrderedJson::object();
  PutText(o, "call_id", v.callId);
  PutText(o, "tool", v.tool);
  PutText(o, "description", v.description);
  // An empty input is left out here, while ToolExecutePayload writes null for an unset one.
  PutObjectOmit(o, "input", v.input);
  PutTextOmit(o, "risk_level", v.riskLevel);
  return o;
}
base::Result<PermissionRequestPayload> DecodePermissionRequestPayload(const Json& j) {
  ZU_START(PermissionRequestPayload)
  r.Text("call_id", v.callId);
  r.Text("tool", v.tool);
  r.Text("description", v.description);
  r.Object("input", v.input);
  r.Text("risk_level", v.riskLevel);
  return r.Finish(std::move(v));
}

OrderedJson ToJson(const PermissionResolvedPayload& v) {
  OrderedJson o = OrderedJson::object();
  PutText(o, "call_id", v.callId);
  PutText(o, "decision", v.decision);
  PutTextOmit(o, "resolved_by", v.resolvedBy);
  PutTextOmit(o, "reason", v.reason);
  return o;
}
base::Result<PermissionResolvedPayload> DecodePermissionResolvedPayload(const Json& j) {
  ZU_START(PermissionResolvedPayload)
  r.Text("call_id", v.callId);
  r.Text("decision", v.decision);
  r.Text("resolved_by", v.resolvedBy);
  r.Text("reason", v.reason);
  return r.Finish(std::move(v));
}

OrderedJson ToJson(const SessionSummary& v) {
  OrderedJson o = OrderedJson::object();
  PutText(o, "session_id", v.sessionId);
  PutTextOmit(o, "user_id", v.userId);
  PutTextOmit(o, "account_id", v.accountId);
  PutText(o, "mode", v.mode);
  // The count and both flags are written even when zero or false, so a session without clients
  // shows 0 and not a missing key.
  o["clients"] = v.clients;
  o["runner_connected"] = v.runnerConnected;
  o["runtime_connected"] = v.runtimeConnected;
  PutText(o, "created_at", v.createdAt);
  return o;
}
base::Result<SessionSummary> DecodeSessionSummary(const Json& j) {
  ZU_START(SessionSummary)
  r.Text("session_id", v.sessionId);
  r.Text("user_id", v.userId);
  r.Text("account_id", v.accountId);
  r.Text("mode", v.mode);
  r.Int("clients", v.clients);
  r.Bool("runner_connected", v.runnerConnected);
  r.Bool("runtime_connected", v.runtimeConnected);
  r.Text("created_at", v.createdAt);
  return r.Finish(std::move(v));
}

#undef ZU_START

namespace {

// Wraps each decoder in an overload of one name. Functions cannot be overloaded on the return type
// alone, so an empty type_identity tag selects the right one. The decoder's name is pasted
// together from Decode and the type, so it has to follow that pattern exactly.
#define ZU_DECODER(T) \
  base::Result<T> decodeAs(const Json& j, std::type_identity<T>) { return Decode##T(j); }
// PtyDataPayload is not in this list, because DecodePayload handles it before decodeAs is reached.
ZU_DECODER(ToolExecutePayload)
ZU_DECODER(ToolError)
ZU_DECODER(ToolResultPayload)
ZU_DECODER(ToolOutputChunkPayload)
ZU_DECODER(ToolStatusQueryPayload)
ZU_DECODER(ToolCancelPayload)
ZU_DECODER(UserPromptPayload)
ZU_DECODER(CancelPayload)
ZU_DECODER(PermissionResponsePayload)
ZU_DECODER(ReplayRequestPayload)
ZU_DECODER(PtyResizePayload)
ZU_DECODER(SessionStatusPayload)
ZU_DECODER(DeltaPayload)
ZU_DECODER(PermissionRequestPayload)
ZU_DECODER(PermissionResolvedPayload)
ZU_DECODER(SessionSummary)
#undef ZU_DECODER

}  // namespace

namespace {

// "pty_output" carries every byte the remote terminal draws: its one text field is read
// straight from the raw text instead of through a document tree.
base::Result<PtyDataPayload> DecodePtyData(std::string_view raw) {
  PtyDataPayload v;
  JsonScanner s(raw);
  // Trailing text such as the x in "nullx" is caught by the end-of-text check at the bottom.
  if (s.ConsumeNull()) {
    // null decodes into the empty record
  } else if (!s.Consume('{')) {
    // The value is scanned before it is refused, so malformed text reports its syntax error and
    // not its type.
    if (auto st = s.SkipValue(); !st) return base::Fail(st.error());
    return base::Fail("json: cannot unmarshal non-object into PtyDataPayload");
  } else if (!s.Consume('}')) {
    // Held back until the closing brace, so a syntax error later in the object wins: {"data":5
    // reports the unexpected end and not the number.
    std::optional<base::Error> typeErr;
    while (true) {
      auto key = s.ReadString();
      if (!key) return base::Fail(key.error());
      if (!s.Consume(':')) return base::Fail(s.Unexpected("after object key"));
      s.SkipSpace();
      if (*key == "data" && s.Peek() == '"' && !s.AtEnd()) {
        auto d = s.ReadString();
        if (!d) return base::Fail(d.error());
        // A repeated key overwrites the earlier text: {"data":"a","data":"b"} gives "b".
        v.data = std::move(*d);
      } else {
        const char c = s.Peek();
        // Both the first byte and the null test must be taken before SkipValue moves the cursor
        // past the value.
        const bool isNull = s.Text().substr(s.Pos(), 4) == "null";
        if (auto st = s.SkipValue(); !st) return base::Fail(st.error());
        if (*key == "data" && !isNull && !typeErr) {
          typeErr =
              base::Error::New(fmt::format("json: cannot unmarshal {} into field PtyDataPayload.data of type string",
                                           c == '{'                 ? "object"
                                           : c == '['               ? "array"
                                           : (c == 't' || c == 'f') ? "bool"
                                                                    : "number"));
        }
      }
      // After a comma the loop demands another key string, so a trailing comma before the brace
      // fails.
      if (s.Consume(',')) continue;
      if (s.Consume('}')) break;
      return base::Fail(s.Unexpected("after object key:value pair"));
    }
    if (typeErr) return base::Fail(*typeErr);
  }
  s.SkipSpace();
  // Only white space may follow the value; anything else fails the whole text even though the
  // record is already filled.
  if (!s.AtEnd()) return base::Fail(s.Unexpected("after top-level value"));
  return v;
}

}  // namespace

template <class T>
base::Result<T> DecodePayload(std::string_view raw) {
  // Has to be a compile-time choice: decodeAs has no overload for PtyDataPayload, so an ordinary
  // if would not compile for that type.
  if constexpr (std::is_same_v<T, PtyDataPayload>) {
    return DecodePtyData(raw);
  } else {
    auto j = base::ParseJson(raw);
    // The repair runs only after a failed parse of text that is not valid UTF-8, so good messages
    // pay nothing for it and plain syntax errors keep their first message. If the repaired text
    // fails as well, the second error is the one returned.
    if (!j && !base::ValidUtf8(raw)) {
      // A peer's stray invalid byte inside a string should cost that byte, not the message.
      j = base::ParseJson(base::ToValidUtf8(raw));
    }
    if (!j) return base::Fail(j.error());
    return decodeAs(*j, std::type_identity<T>{});
  }
}

// The template's body is in this source, so other sources can link only against the types listed
// here. A payload type without a line of its own would compile at the caller and then fail to
// link.
template base::Result<ToolExecutePayload> DecodePayload<ToolExecutePayload>(std::string_view);
template base::Result<ToolError> DecodePayload<ToolError>(std::string_view);
template base::Result<ToolResultPayload> DecodePayload<ToolResultPayload>(std::string_view);
template base::Result<ToolOutputChunkPayload> DecodePayload<ToolOutputChunkPayload>(std::string_view);
template base::Result<ToolStatusQueryPayload> DecodePayload<ToolStatusQueryPayload>(std::string_view);
template base::Result<ToolCancelPayload> DecodePayload<ToolCancelPayload>(std::string_view);
template base::Result<UserPromptPayload> DecodePayload<UserPromptPayload>(std::string_view);
template base::Result<CancelPayload> DecodePayload<CancelPayload>(std::string_view);
template base::Result<PermissionResponsePayload> DecodePayload<PermissionResponsePayload>(std::string_view);
template base::Result<ReplayRequestPayload> DecodePayload<ReplayRequestPayload>(std::string_view);
template base::Result<PtyDataPayload> DecodePayload<PtyDataPayload>(std::string_view);
template base::Result<PtyResizePayload> DecodePayload<PtyResizePayload>(std::string_view);
template base::Result<SessionStatusPayload> DecodePayload<SessionStatusPayload>(std::string_view);
template base::Result<DeltaPayload> DecodePayload<DeltaPayload>(std::string_view);
template base::Result<PermissionRequestPayload> DecodePayload<PermissionRequestPayload>(std::string_view);
template base::Result<PermissionResolvedPayload> DecodePayload<PermissionResolvedPayload>(std::string_view);
template base::Result<SessionSummary> DecodePayload<SessionSummary>(std::string_view);

}  // namespace zu::protocol
