/*
 * Fixes the wire format of the payload records in both directions. Records are encoded through
 * ToJson and base::Dump and compared with exact text, then decoded with DecodePayload and compared
 * field by field. The remaining tests cover what the decoder does with absent, null, mistyped,
 * unknown and malformed input. Terminal data has a decoding path of its own, which is held against
 * the general one with the same inputs. A change to a key name, key order or omission rule shows
 * up here as a text mismatch.
 */
#include "protocol/payloads.h"

#include <gtest/gtest.h>

#include <functional>

namespace zu::protocol {
namespace {

using base::Json;

// Every record: a zero value, a full value, and what each must look like on the wire.
struct OmissionCase {
  const char* name;
  // Hides the record type behind a plain string result, so that one table can hold rows for many
  // different records.
  std::function<std::string()> encode;
  const char* want;
};

// Captures the record by value, because the temporaries passed in are gone by the time the loop
// calls the lambda. ToJson is picked by overload from T.
template <class T>
std::function<std::string()> Enc(T v) {
  return [v] { return base::Dump(ToJson(v)); };
}

TEST(Payloads, OmissionRulesAndKeyOrder) {
  // The keys are given as z, a but appear as a, z in the expected text: keys of a nested object
  // come out sorted. The record's own keys follow a fixed order that isn't alphabetical, such as
  // call_id, tool, input.
  const Json obj = Json{{"z", 1}, {"a", "b"}};
  // Fields that must be present are written even at zero, such as cols, rows, last_seq and an
  // empty delta; optional ones vanish when empty, zero or false. Object fields differ: the input
  // of ToolExecute is written as null when absent and as {} when empty, whereas data in ToolResult
  // and params in SessionStatus are left out when empty. A new field needs a row for its zero
  // value as well as its full value, since only the former shows which rule it follows.
  const OmissionCase cases[] = {
      {"ToolExecute empty", Enc(ToolExecutePayload{}), R"({"call_id":"","tool":"","input":null,"idempotent":false})"},
      {"ToolExecute full",
       Enc(ToolExecutePayload{
           .callId = "c", .tool = "Read", .input = obj, .idempotent = true, .expectedSha256 = "ab", .timeoutMs = 5}),
       R"({"call_id":"c","tool":"Read","input":{"a":"b","z":1},"idempotent":true,"expected_sha256":"ab","timeout_ms":5})"},
      {"ToolExecute empty input object kept", Enc(ToolExecutePayload{.input = Json::object()}),
       R"({"call_id":"","tool":"","input":{},"idempotent":false})"},
      {"ToolResult empty", Enc(ToolResultPayload{}), R"({"call_id":"","ok":false})"},
      {"ToolResult empty data object omitted", Enc(ToolResultPayload{.data = Json::object()}),
       R"({"call_id":"","ok":false})"},
      {"ToolResult full",
       Enc(ToolResultPayload{.callId = "c",
                             .tool = "Bash",
                             .ok = true,
                             .output = "o",
                             .data = obj,
                             .sha256 = "s",
                             .actualSha256 = "a",
                             .error = ToolError{.code = "CONFLICT", .message = "m"},
                             .durationMs = 9}),
       R"({"call_id":"c","tool":"Bash","ok":true,"output":"o","data":{"a":"b","z":1},"sha256":"s",)"
       R"("actual_sha256":"a","error":{"code":"CONFLICT","message":"m"},"duration_ms":9})"},
      {"ToolError full",
       Enc(ToolError{.code = "c", .message = "m", .expectedSha256 = "e", .actualSha256 = "a", .details = obj}),
       R"({"code":"c","message":"m","expected_sha256":"e","actual_sha256":"a","details":{"a":"b","z":1}})"},
      {"ToolError empty", Enc(ToolError{}), R"({"code":"","message":""})"},
      {"ToolOutputChunk", Enc(ToolOutputChunkPayload{.callId = "c", .stream = "stdout", .chunk = "x"}),
       R"({"call_id":"c","stream":"stdout","chunk":"x"})"},
      {"ToolOutputChunk offset", Enc(ToolOutputChunkPayload{.offset = 3}),
       R"({"call_id":"","stream":"","chunk":"","offset":3})"},
      {"ToolStatusQuery", Enc(ToolStatusQueryPayload{}), R"({"call_id":""})"},
      {"ToolCancel", Enc(ToolCancelPayload{.callId = "c"}), R"({"call_id":"c"})"},
      {"ToolCancel reason", Enc(ToolCancelPayload{.callId = "c", .reason = "r"}), R"({"call_id":"c","reason":"r"})"},
      {"UserPrompt", Enc(UserPromptPayload{.text = "t"}), R"({"text":"t"})"},
      {"UserPrompt id", Enc(UserPromptPayload{.promptId = "p-1", .text = ""}), R"({"prompt_id":"p-1","text":""})"},
      {"Cancel empty", Enc(CancelPayload{}), R"({})"},
      {"Cancel full", Enc(CancelPayload{.reason = "r", .turnId = "t"}), R"({"reason":"r","turn_id":"t"})"},
      {"PermissionResponse", Enc(PermissionResponsePayload{.callId = "c", .decision = "allow"}),
       R"({"call_id":"c","decision":"allow"})"},
      {"PermissionResponse full",
       Enc(PermissionResponsePayload{.callId = "c", .decision = "deny", .reason = "r", .remember = true}),
       R"({"call_id":"c","decision":"deny","reason":"r","remember":true})"},
      {"ReplayRequest zero", Enc(ReplayRequestPayload{}), R"({"last_seq":0})"},
      {"PtyData empty", Enc(PtyDataPayload{}), R"({"data":""})"},
      {"PtyResize zero", Enc(PtyResizePayload{}), R"({"cols":0,"rows":0})"},
      {"SessionStatus absent booleans", Enc(SessionStatusPayload{.status = "idle"}), R"({"status":"idle"})"},
      {"SessionStatus false booleans",
       Enc(SessionStatusPayload{.status = "idle", .runnerConnected = false, .runtimeConnected = false}),
       R"({"status":"idle","runner_connected":false,"runtime_connected":false})"},
      {"SessionStatus full",
       Enc(SessionStatusPayload{.status = "error",
                                .detail = "d",
                                .code = "QUOTA",
                                .params = obj,
                                .runnerConnected = true,
                                .runtimeConnected = false}),
       R"({"status":"error","detail":"d","code":"QUOTA","params":{"a":"b","z":1},"runner_connected":true,"runtime_connected":false})"},
      {"SessionStatus empty params omitted", Enc(SessionStatusPayload{.params = Json::object()}), R"({"status":""})"},
      {"Delta", Enc(DeltaPayload{.delta = "d"}), R"({"delta":"d"})"},
      {"Delta full", Enc(DeltaPayload{.turnId = "t", .delta = "", .done = true}),
       R"({"turn_id":"t","delta":"","done":true})"},
      {"PermissionRequest", Enc(PermissionRequestPayload{.callId = "c", .tool = "Bash", .description = "d"}),
       R"({"call_id":"c","tool":"Bash","description":"d"})"},
      {"PermissionRequest full",
       Enc(PermissionRequestPayload{
           .callId = "c", .tool = "Bash", .description = "d", .input = obj, .riskLevel = "high"}),
       R"({"call_id":"c","tool":"Bash","description":"d","input":{"a":"b","z":1},"risk_level":"high"})"},
      {"PermissionResolved", Enc(PermissionResolvedPayload{.callId = "c", .decision = "allow"}),
       R"({"call_id":"c","decision":"allow"})"},
      {"PermissionResolved full",
       Enc(PermissionResolvedPayload{.callId = "c", .decision = "allow", .resolvedBy = "u", .reason = "r"}),
       R"({"call_id":"c","decision":"allow","resolved_by":"u","reason":"r"})"},
      {"SessionSummary empty", Enc(SessionSummary{}),
       R"({"session_id":"","mode":"","clients":0,"runner_connected":false,"runtime_connected":false,"created_at":""})"},
      {"SessionSummary full",
       Enc(SessionSummary{.sessionId = "s",
                          .userId = "u",
                          .accountId = "a",
                          .mode = "tty",
                          .clients = 2,
                          .runnerConnected = true,
                          .runtimeConnected = true,
                          .createdAt = "c"}),
       R"({"session_id":"s","user_id":"u","account_id":"a","mode":"tty","clients":2,"runner_connected":true,"runtime_connected":true,"created_at":"c"})"},
  };
  // The row name is streamed because the encoded texts of different records can look alike, as
  // with {"call_id":"c"} style rows.
  for (const auto& c : cases) EXPECT_EQ(c.encode(), c.want) << c.name;
}

// Encoding then decoding gives the record back, for a full value of every record.
template <class T>
void ExpectRoundTrip(const T& v, const std::function<bool(const T&, const T&)>& same) {
  // Two checks complement each other. The predicate catches a field that both encoder and decoder
  // forget, where the texts would still agree; the second encoding catches a written field that
  // the predicate fails to compare. For a new field, extend the predicate and give the field a
  // value other than its default, or a loss goes unnoticed.
  const std::string text = base::Dump(ToJson(v));
  auto back = DecodePayload<T>(text);
  // A failed ASSERT returns from this helper alone, so the calling test goes on to the next
  // record. It also keeps *back from being read when decoding failed.
  ASSERT_TRUE(back) << text << ": " << back.error().Text();
  EXPECT_TRUE(same(v, *back)) << text;
  EXPECT_EQ(base::Dump(ToJson(*back)), text);
}

TEST(Payloads, RoundTrip) {
  const Json obj = Json{{"path", "a.txt"}, {"n", {1, 2}}};
  // The record type is spelled out because a braced initialiser gives the compiler nothing to
  // deduce T from. The timeout of -1 shows that only zero is treated as unset: a negative value is
  // written and comes back.
  ExpectRoundTrip<ToolExecutePayload>(
      {.callId = "c", .tool = "Edit", .input = obj, .idempotent = true, .expectedSha256 = "e", .timeoutMs = -1},
      [](auto& a, auto& b) {
        return a.callId == b.callId && a.tool == b.tool && a.input == b.input && a.idempotent == b.idempotent &&
               a.expectedSha256 == b.expectedSha256 && a.timeoutMs == b.timeoutMs;
      });
  ExpectRoundTrip<ToolResultPayload>(
      {.callId = "c",
       .tool = "Read",
       .ok = false,
       .output = "o\n",
       .data = obj,
       .sha256 = "s",
       .actualSha256 = "a",
       .error =
           ToolError{.code = "CONFLICT", .message = "m", .expectedSha256 = "e", .actualSha256 = "a", .details = obj},
       .durationMs = 12},
      [](auto& a, auto& b) {
        // b.error is tested before it is dereferenced, as a decoder that dropped the nested error
        // would leave it empty. a.error needs no test, since the value above sets it. The nested
        // record is compared member by member, including its free-form details.
        return a.callId == b.callId && a.tool == b.tool && a.ok == b.ok && a.output == b.output && a.data == b.data &&
               a.sha256 == b.sha256 && a.actualSha256 == b.actualSha256 && b.error && a.error->code == b.error->code &&
               a.error->message == b.error->message && a.error->expectedSha256 == b.error->expectedSha256 &&
               a.error->actualSha256 == b.error->actualSha256 && a.error->details == b.error->details &&
               a.durationMs == b.durationMs;
      });
  // The chunk is the control character 01 followed by the letter z, which isn't a hex digit and so
  // ends the escape. JSON forbids raw control characters in strings, so it must travel escaped and
  // return as one byte.
  ExpectRoundTrip<ToolOutputChunkPayload>(
      {.callId = "c", .stream = "stderr", .chunk = "\x01z", .offset = 4}, [](auto& a, auto& b) {
        return a.callId == b.callId && a.stream == b.stream && a.chunk == b.chunk && a.offset == b.offset;
      });
  ExpectRoundTrip<ToolStatusQueryPayload>({.callId = "c"}, [](auto& a, auto& b) { return a.callId == b.callId; });
  ExpectRoundTrip<ToolCancelPayload>({.callId = "c", .reason = "r"},
                                     [](auto& a, auto& b) { return a.callId == b.callId && a.reason == b.reason; });
  ExpectRoundTrip<UserPromptPayload>({.promptId = "p", .text = "t"},
                                     [](auto& a, auto& b) { return a.promptId == b.promptId && a.text == b.text; });
  ExpectRoundTrip<CancelPayload>({.reason = "r", .turnId = "t"},
                                 [](auto& a, auto& b) { return a.reason == b.reason && a.turnId == b.turnId; });
  ExpectRoundTrip<PermissionResponsePayload>(
      {.callId = "c", .decision = "deny", .reason = "r", .remember = true}, [](auto& a, auto& b) {
        return a.callId == b.callId && a.decision == b.decision && a.reason == b.reason && a.remember == b.remember;
      });
  ExpectRoundTrip<ReplayRequestPayload>({.lastSeq = 99}, [](auto& a, auto& b) { return a.lastSeq == b.lastSeq; });
  // Mixes an ESC sequence with a three-byte UTF-8 character, so both escaping and plain multi-byte
  // text must survive.
  ExpectRoundTrip<PtyDataPayload>({.data = "\x1b[1m\xe4\xbd\xa0"}, [](auto& a, auto& b) { return a.data == b.data; });
  ExpectRoundTrip<PtyResizePayload>({.cols = 80, .rows = 24},
                                    [](auto& a, auto& b) { return a.cols == b.cols && a.rows == b.rows; });
  ExpectRoundTrip<SessionStatusPayload>({.status = "error",
                                         .detail = "d",
                                         .code = "c",
                                         .params = obj,
                                         .runnerConnected = false,
                                         .runtimeConnected = true},
                                        [](auto& a, auto& b) {
                                          // The connection flags are optionals here, and their
                                          // comparison tells unset from false. The false given to
                                          // runnerConnected would be lost if the encoder omitted
                                          // it as a default.
                                          return a.status == b.status && a.detail == b.detail && a.code == b.code &&
                                                 a.params == b.params && a.runnerConnected == b.runnerConnected &&
                                                 a.runtimeConnected == b.runtimeConnected;
                                        });
  // done is set to true because false is its default, and a flag dropped on the way would then go
  // unnoticed.
  ExpectRoundTrip<DeltaPayload>({.turnId = "t", .delta = "d", .done = true}, [](auto& a, auto& b) {
    return a.turnId == b.turnId && a.delta == b.delta && a.done == b.done;
  });
  ExpectRoundTrip<PermissionRequestPayload>(
      {.callId = "c", .tool = "Bash", .description = "d", .input = obj, .riskLevel = "low"}, [](auto& a, auto& b) {
        return a.callId == b.callId && a.tool == b.tool && a.description == b.description && a.input == b.input &&
               a.riskLevel == b.riskLevel;
      });
  ExpectRoundTrip<PermissionResolvedPayload>(
      {.callId = "c", .decision = "allow", .resolvedBy = "x", .reason = "r"}, [](auto& a, auto& b) {
        return a.callId == b.callId && a.decision == b.decision && a.resolvedBy == b.resolvedBy && a.reason == b.reason;
      });
  // In this record the connection flags are plain booleans and false is written out, unlike the
  // optional flags of the session status.
  ExpectRoundTrip<SessionSummary>({.sessionId = "s",
                                   .userId = "u",
                                   .accountId = "a",
                                   .mode = "chat",
                                   .clients = 1,
                                   .runnerConnected = true,
                                   .runtimeConnected = false,
                                   .createdAt = "2024-01-01T00:00:00Z"},
                                  [](auto& a, auto& b) {
                                    return a.sessionId == b.sessionId && a.userId == b.userId &&
                                           a.accountId == b.accountId && a.mode == b.mode && a.clients == b.clients &&
                                           a.runnerConnected == b.runnerConnected &&
                                           a.runtimeConnected == b.runtimeConnected && a.createdAt == b.createdAt;
                                  });
}

TEST(Payloads, AbsentAndFalseBooleansStayApart) {
  // A missing key and an explicit null both mean unknown, which a reader must not take for
  // disconnected. Only a literal false yields a set value of false.
  struct Case {
    const char* raw;
    std::optional<bool> runner;
  } cases[] = {
      {R"({"status":"idle"})", std::nullopt},
      {R"({"status":"idle","runner_connected":null})", std::nullopt},
      {R"({"status":"idle","runner_connected":false})", false},
      {R"({"status":"idle","runner_connected":true})", true},
  };
  for (const auto& c : cases) {
    auto p = DecodePayload<SessionStatusPayload>(c.raw);
    ASSERT_TRUE(p) << c.raw;
    EXPECT_EQ(p->runnerConnected, c.runner) << c.raw;
    // No row mentions runtime_connected, so it has to stay unset even where the runner flag is
    // given; one flag must not spill into the other.
    EXPECT_FALSE(p->runtimeConnected.has_value()) << c.raw;
  }
}

// A missing input and a null input end in the same state, a null Json value. Encoding that state
// writes "input":null, which decodes to it again, so the two forms cannot be told apart later. An
// empty object is a different value and stays one.
TEST(Payloads, MissingInputIsAbsent) {
  const char* raws[] = {R"({"call_id":"c","tool":"Read","idempotent":true})",
                        R"({"call_id":"c","tool":"Read","input":null,"idempotent":true})"};
  for (const char* raw : raws) {
    auto p = DecodePayload<ToolExecutePayload>(raw);
    ASSERT_TRUE(p) << raw;
    EXPECT_TRUE(p->input.is_null()) << raw;
    EXPECT_TRUE(p->idempotent);
  }
}

TEST(Payloads, WrongTypesFail) {
  // The rows show that nothing is coerced: "true" isn't a boolean, "80" isn't a number, and 1.5
  // isn't cut to 1. 18446744073709551615 is 2^64 - 1, beyond int64, and must fail instead of
  // wrapping to -1. An input has to be an object, so arrays and strings are refused. A bad member
  // inside the nested error fails the whole result, and an object without its closing brace fails
  // too.
  struct Case {
    const char* raw;
    // The lambda fixes the record type and reduces the result to accepted or rejected, which lets
    // rows for different records share a table. The error text is left to the tests that name
    // fields.
    std::function<bool(std::string_view)> decodeOk;
  } cases[] = {
      {R"({"call_id":5})", [](auto r) { return bool(DecodePayload<ToolExecutePayload>(r)); }},
      {R"({"input":[1]})", [](auto r) { return bool(DecodePayload<ToolExecutePayload>(r)); }},
      {R"({"input":"x"})", [](auto r) { return bool(DecodePayload<ToolExecutePayload>(r)); }},
      {R"({"idempotent":"true"})", [](auto r) { return bool(DecodePayload<ToolExecutePayload>(r)); }},
      {R"({"timeout_ms":1.5})", [](auto r) { return bool(DecodePayload<ToolExecutePayload>(r)); }},
      {R"({"timeout_ms":18446744073709551615})", [](auto r) { return bool(DecodePayload<ToolExecutePayload>(r)); }},
      {R"({"error":"boom"})", [](auto r) { return bool(DecodePayload<ToolResultPayload>(r)); }},
      {R"({"error":{"code":1}})", [](auto r) { return bool(DecodePayload<ToolResultPayload>(r)); }},
      {R"({"runner_connected":"yes"})", [](auto r) { return bool(DecodePayload<SessionStatusPayload>(r)); }},
      {R"({"cols":"80"})", [](auto r) { return bool(DecodePayload<PtyResizePayload>(r)); }},
      {R"([])", [](auto r) { return bool(DecodePayload<PtyDataPayload>(r)); }},
      {R"("text")", [](auto r) { return bool(DecodePayload<PtyDataPayload>(r)); }},
      {R"({"data":"x")", [](auto r) { return bool(DecodePayload<PtyDataPayload>(r)); }},
      {R"({"clients":true})", [](auto r) { return bool(DecodePayload<SessionSummary>(r)); }},
  };
  for (const auto& c : cases) EXPECT_FALSE(c.decodeOk(c.raw)) << c.raw;
}

// Terminal output is decoded straight from the text; it must agree with the general path.
TEST(Payloads, PtyDataDecoding) {
  // A duplicate key takes the last value, so "a" then "b" gives "b". A data key nested in another
  // member must not be picked up: the second row has one holding 2, and still yields the outer
  // string. Null, an absent key and a top-level null give empty data. Text after the closing
  // brace, a trailing comma and an unknown escape such as \q fail, even though a usable string was
  // read before them.
  struct Case {
    const char* raw;
    bool ok;
    const char* data;
  } cases[] = {
      {R"({"data":"ls\r\n\u001b[0m"})", true, "ls\r\n\x1b[0m"},
      {R"( { "other" : [1, {"data": 2}], "data" : "\u00e9\ud83d\ude00" } )", true, "\xC3\xA9\xF0\x9F\x98\x80"},
      {R"({"data":null})", true, ""},
      {R"({})", true, ""},
      {R"(null)", true, ""},
      {R"({"data":"a","data":"b"})", true, "b"},
      {R"({"data":1})", false, ""},
      {R"({"data":{"x":"y"}})", false, ""},
      {R"({"data":"a"} x)", false, ""},
      {R"({"data":"a",})", false, ""},
      {R"({"data":"a\q"})", false, ""},
      {R"([1])", false, ""},
  };
  for (const auto& c : cases) {
    auto p = DecodePayload<PtyDataPayload>(c.raw);
    EXPECT_EQ(bool(p), c.ok) << c.raw;
    // Both conditions are needed: p must hold a value before it is read, and a row that should
    // have failed has no meaningful data to compare.
    if (p && c.ok) {
      EXPECT_EQ(p->data, c.data) << c.raw;
    }
    // The same text through the general decoder.
    auto j = base::ParseJson(c.raw);
    // Syntax errors surface in ParseJson and type errors in DecodePtyDataPayload, so the two steps
    // together match what the direct path decides alone. The && keeps *j from being read after a
    // failed parse.
    const bool generalOk = j && DecodePtyDataPayload(*j).has_value();
    EXPECT_EQ(generalOk, c.ok) << c.raw;
  }
  auto typed = DecodePayload<PtyDataPayload>(R"({"data":true})");
  ASSERT_FALSE(typed);
  // The direct path has to word its type errors like the other records do, naming the JSON type
  // found, then the record and field, then the expected type.
  EXPECT_EQ(typed.error().Text(), "json: cannot unmarshal bool into field PtyDataPayload.data of type string");
}

TEST(Payloads, TypeErrorNamesTheField) {
  // cols is valid, so the error must name rows, the field that failed, and not the first one or
  // the record as a whole.
  auto p = DecodePayload<PtyResizePayload>(R"({"cols":80,"rows":"24"})");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Text(), "json: cannot unmarshal string into field PtyResizePayload.rows of type int64");
}

TEST(Payloads, InvalidUtf8InAStringCostsOnlyThatByte) {
  // The literal is split after \xff because a hex escape takes as many hex digits as follow, and
  // the letter b is one: \xffb would be a single out-of-range escape. The expected text below is
  // split for the same reason.
  auto p = DecodePayload<PtyDataPayload>(
      "{\"data\":\"a\xff"
      "b\"}");
  ASSERT_TRUE(p);
  // The one bad byte turns into the three bytes of the replacement character, so the result is
  // five bytes long and both neighbours survive. Terminal output can contain stray bytes, and one
  // of them must not cost the whole message.
  EXPECT_EQ(p->data,
            "a\xEF\xBF\xBD"
            "b");
}

// The unknown member is nested and sits between two known ones, so the decoder must pass over it
// completely and still pick up done afterwards. This lets a sender add keys without breaking older
// readers.
TEST(Payloads, UnknownKeysIgnored) {
  auto p = DecodePayload<DeltaPayload>(R"({"delta":"x","extra":{"deep":[1,2,3]},"done":true})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->delta, "x");
  EXPECT_TRUE(p->done);
}

}  // namespace
}  // namespace zu::protocol
