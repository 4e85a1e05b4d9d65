#include "protocol/payloads.h"

#include <gtest/gtest.h>

#include <functional>

namespace zu::protocol {
namespace {

using base::Json;

// Every record: a zero value, a full value, and what each must look like on the wire.
struct OmissionCase {
  const char* name;
  std::function<std::string()> encode;
  const char* want;
};

template <class T>
std::function<std::string()> Enc(T v) {
  return [v] { return base::Dump(ToJson(v)); };
}

TEST(Payloads, OmissionRulesAndKeyOrder) {
  const Json obj = Json{{"z", 1}, {"a", "b"}};
  const OmissionCase cases[] = {
      {"ToolExecute empty", Enc(ToolExecutePayload{}), R"({"call_id":"","tool":"","input":null,"idempotent":false})"},
      {"ToolExecute full",
       Enc(ToolExecutePayload{.call_id = "c", .tool = "Read", .input = obj, .idempotent = true,
                              .expected_sha256 = "ab", .timeout_ms = 5}),
       R"({"call_id":"c","tool":"Read","input":{"a":"b","z":1},"idempotent":true,"expected_sha256":"ab","timeout_ms":5})"},
      {"ToolExecute empty input object kept", Enc(ToolExecutePayload{.input = Json::object()}),
       R"({"call_id":"","tool":"","input":{},"idempotent":false})"},
      {"ToolResult empty", Enc(ToolResultPayload{}), R"({"call_id":"","ok":false})"},
      {"ToolResult empty data object omitted", Enc(ToolResultPayload{.data = Json::object()}),
       R"({"call_id":"","ok":false})"},
      {"ToolResult full",
       Enc(ToolResultPayload{.call_id = "c", .tool = "Bash", .ok = true, .output = "o", .data = obj, .sha256 = "s",
                             .actual_sha256 = "a",
                             .error = ToolError{.code = "CONFLICT", .message = "m"},
                             .duration_ms = 9}),
       R"({"call_id":"c","tool":"Bash","ok":true,"output":"o","data":{"a":"b","z":1},"sha256":"s",)"
       R"("actual_sha256":"a","error":{"code":"CONFLICT","message":"m"},"duration_ms":9})"},
      {"ToolError full",
       Enc(ToolError{.code = "c", .message = "m", .expected_sha256 = "e", .actual_sha256 = "a", .details = obj}),
       R"({"code":"c","message":"m","expected_sha256":"e","actual_sha256":"a","details":{"a":"b","z":1}})"},
      {"ToolError empty", Enc(ToolError{}), R"({"code":"","message":""})"},
      {"ToolOutputChunk", Enc(ToolOutputChunkPayload{.call_id = "c", .stream = "stdout", .chunk = "x"}),
       R"({"call_id":"c","stream":"stdout","chunk":"x"})"},
      {"ToolOutputChunk offset", Enc(ToolOutputChunkPayload{.offset = 3}),
       R"({"call_id":"","stream":"","chunk":"","offset":3})"},
      {"ToolStatusQuery", Enc(ToolStatusQueryPayload{}), R"({"call_id":""})"},
      {"ToolCancel", Enc(ToolCancelPayload{.call_id = "c"}), R"({"call_id":"c"})"},
      {"ToolCancel reason", Enc(ToolCancelPayload{.call_id = "c", .reason = "r"}), R"({"call_id":"c","reason":"r"})"},
      {"UserPrompt", Enc(UserPromptPayload{.text = "t"}), R"({"text":"t"})"},
      {"UserPrompt id", Enc(UserPromptPayload{.prompt_id = "p-1", .text = ""}), R"({"prompt_id":"p-1","text":""})"},
      {"Cancel empty", Enc(CancelPayload{}), R"({})"},
      {"Cancel full", Enc(CancelPayload{.reason = "r", .turn_id = "t"}), R"({"reason":"r","turn_id":"t"})"},
      {"PermissionResponse", Enc(PermissionResponsePayload{.call_id = "c", .decision = "allow"}),
       R"({"call_id":"c","decision":"allow"})"},
      {"PermissionResponse full",
       Enc(PermissionResponsePayload{.call_id = "c", .decision = "deny", .reason = "r", .remember = true}),
       R"({"call_id":"c","decision":"deny","reason":"r","remember":true})"},
      {"ReplayRequest zero", Enc(ReplayRequestPayload{}), R"({"last_seq":0})"},
      {"PtyData empty", Enc(PtyDataPayload{}), R"({"data":""})"},
      {"PtyResize zero", Enc(PtyResizePayload{}), R"({"cols":0,"rows":0})"},
      {"SessionStatus absent booleans", Enc(SessionStatusPayload{.status = "idle"}), R"({"status":"idle"})"},
      {"SessionStatus false booleans",
       Enc(SessionStatusPayload{.status = "idle", .runner_connected = false, .runtime_connected = false}),
       R"({"status":"idle","runner_connected":false,"runtime_connected":false})"},
      {"SessionStatus full",
       Enc(SessionStatusPayload{.status = "error", .detail = "d", .code = "QUOTA", .params = obj,
                                .runner_connected = true, .runtime_connected = false}),
       R"({"status":"error","detail":"d","code":"QUOTA","params":{"a":"b","z":1},"runner_connected":true,"runtime_connected":false})"},
      {"SessionStatus empty params omitted", Enc(SessionStatusPayload{.params = Json::object()}), R"({"status":""})"},
      {"Delta", Enc(DeltaPayload{.delta = "d"}), R"({"delta":"d"})"},
      {"Delta full", Enc(DeltaPayload{.turn_id = "t", .delta = "", .done = true}),
       R"({"turn_id":"t","delta":"","done":true})"},
      {"PermissionRequest", Enc(PermissionRequestPayload{.call_id = "c", .tool = "Bash", .description = "d"}),
       R"({"call_id":"c","tool":"Bash","description":"d"})"},
      {"PermissionRequest full",
       Enc(PermissionRequestPayload{.call_id = "c", .tool = "Bash", .description = "d", .input = obj,
                                    .risk_level = "high"}),
       R"({"call_id":"c","tool":"Bash","description":"d","input":{"a":"b","z":1},"risk_level":"high"})"},
      {"PermissionResolved", Enc(PermissionResolvedPayload{.call_id = "c", .decision = "allow"}),
       R"({"call_id":"c","decision":"allow"})"},
      {"PermissionResolved full",
       Enc(PermissionResolvedPayload{.call_id = "c", .decision = "allow", .resolved_by = "u", .reason = "r"}),
       R"({"call_id":"c","decision":"allow","resolved_by":"u","reason":"r"})"},
      {"SessionSummary empty", Enc(SessionSummary{}),
       R"({"session_id":"","mode":"","clients":0,"runner_connected":false,"runtime_connected":false,"created_at":""})"},
      {"SessionSummary full",
       Enc(SessionSummary{.session_id = "s", .user_id = "u", .account_id = "a", .mode = "tty", .clients = 2,
                          .runner_connected = true, .runtime_connected = true, .created_at = "c"}),
       R"({"session_id":"s","user_id":"u","account_id":"a","mode":"tty","clients":2,"runner_connected":true,"runtime_connected":true,"created_at":"c"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.encode(), c.want) << c.name;
}

// Encoding then decoding gives the record back, for a full value of every record.
template <class T>
void ExpectRoundTrip(const T& v, const std::function<bool(const T&, const T&)>& same) {
  const std::string text = base::Dump(ToJson(v));
  auto back = DecodePayload<T>(text);
  ASSERT_TRUE(back) << text << ": " << back.error().Text();
  EXPECT_TRUE(same(v, *back)) << text;
  EXPECT_EQ(base::Dump(ToJson(*back)), text);
}

TEST(Payloads, RoundTrip) {
  const Json obj = Json{{"path", "a.txt"}, {"n", {1, 2}}};
  ExpectRoundTrip<ToolExecutePayload>(
      {.call_id = "c", .tool = "Edit", .input = obj, .idempotent = true, .expected_sha256 = "e", .timeout_ms = -1},
      [](auto& a, auto& b) {
        return a.call_id == b.call_id && a.tool == b.tool && a.input == b.input && a.idempotent == b.idempotent &&
               a.expected_sha256 == b.expected_sha256 && a.timeout_ms == b.timeout_ms;
      });
  ExpectRoundTrip<ToolResultPayload>(
      {.call_id = "c", .tool = "Read", .ok = false, .output = "o\n", .data = obj, .sha256 = "s", .actual_sha256 = "a",
       .error = ToolError{.code = "CONFLICT", .message = "m", .expected_sha256 = "e", .actual_sha256 = "a",
                          .details = obj},
       .duration_ms = 12},
      [](auto& a, auto& b) {
        return a.call_id == b.call_id && a.tool == b.tool && a.ok == b.ok && a.output == b.output &&
               a.data == b.data && a.sha256 == b.sha256 && a.actual_sha256 == b.actual_sha256 && b.error &&
               a.error->code == b.error->code && a.error->message == b.error->message &&
               a.error->expected_sha256 == b.error->expected_sha256 &&
               a.error->actual_sha256 == b.error->actual_sha256 && a.error->details == b.error->details &&
               a.duration_ms == b.duration_ms;
      });
  ExpectRoundTrip<ToolOutputChunkPayload>({.call_id = "c", .stream = "stderr", .chunk = "\x01z", .offset = 4},
                                          [](auto& a, auto& b) {
                                            return a.call_id == b.call_id && a.stream == b.stream &&
                                                   a.chunk == b.chunk && a.offset == b.offset;
                                          });
  ExpectRoundTrip<ToolStatusQueryPayload>({.call_id = "c"}, [](auto& a, auto& b) { return a.call_id == b.call_id; });
  ExpectRoundTrip<ToolCancelPayload>({.call_id = "c", .reason = "r"},
                                     [](auto& a, auto& b) { return a.call_id == b.call_id && a.reason == b.reason; });
  ExpectRoundTrip<UserPromptPayload>({.prompt_id = "p", .text = "t"}, [](auto& a, auto& b) {
    return a.prompt_id == b.prompt_id && a.text == b.text;
  });
  ExpectRoundTrip<CancelPayload>({.reason = "r", .turn_id = "t"},
                                 [](auto& a, auto& b) { return a.reason == b.reason && a.turn_id == b.turn_id; });
  ExpectRoundTrip<PermissionResponsePayload>(
      {.call_id = "c", .decision = "deny", .reason = "r", .remember = true}, [](auto& a, auto& b) {
        return a.call_id == b.call_id && a.decision == b.decision && a.reason == b.reason && a.remember == b.remember;
      });
  ExpectRoundTrip<ReplayRequestPayload>({.last_seq = 99}, [](auto& a, auto& b) { return a.last_seq == b.last_seq; });
  ExpectRoundTrip<PtyDataPayload>({.data = "\x1b[1m\xe4\xbd\xa0"}, [](auto& a, auto& b) { return a.data == b.data; });
  ExpectRoundTrip<PtyResizePayload>({.cols = 80, .rows = 24},
                                    [](auto& a, auto& b) { return a.cols == b.cols && a.rows == b.rows; });
  ExpectRoundTrip<SessionStatusPayload>(
      {.status = "error", .detail = "d", .code = "c", .params = obj, .runner_connected = false,
       .runtime_connected = true},
      [](auto& a, auto& b) {
        return a.status == b.status && a.detail == b.detail && a.code == b.code && a.params == b.params &&
               a.runner_connected == b.runner_connected && a.runtime_connected == b.runtime_connected;
      });
  ExpectRoundTrip<DeltaPayload>({.turn_id = "t", .delta = "d", .done = true}, [](auto& a, auto& b) {
    return a.turn_id == b.turn_id && a.delta == b.delta && a.done == b.done;
  });
  ExpectRoundTrip<PermissionRequestPayload>(
      {.call_id = "c", .tool = "Bash", .description = "d", .input = obj, .risk_level = "low"}, [](auto& a, auto& b) {
        return a.call_id == b.call_id && a.tool == b.tool && a.description == b.description && a.input == b.input &&
               a.risk_level == b.risk_level;
      });
  ExpectRoundTrip<PermissionResolvedPayload>(
      {.call_id = "c", .decision = "allow", .resolved_by = "x", .reason = "r"}, [](auto& a, auto& b) {
        return a.call_id == b.call_id && a.decision == b.decision && a.resolved_by == b.resolved_by &&
               a.reason == b.reason;
      });
  ExpectRoundTrip<SessionSummary>(
      {.session_id = "s", .user_id = "u", .account_id = "a", .mode = "chat", .clients = 1, .runner_connected = true,
       .runtime_connected = false, .created_at = "2024-01-01T00:00:00Z"},
      [](auto& a, auto& b) {
        return a.session_id == b.session_id && a.user_id == b.user_id && a.account_id == b.account_id &&
               a.mode == b.mode && a.clients == b.clients && a.runner_connected == b.runner_connected &&
               a.runtime_connected == b.runtime_connected && a.created_at == b.created_at;
      });
}

TEST(Payloads, AbsentAndFalseBooleansStayApart) {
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
    EXPECT_EQ(p->runner_connected, c.runner) << c.raw;
    EXPECT_FALSE(p->runtime_connected.has_value()) << c.raw;
  }
}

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
  struct Case {
    const char* raw;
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
    if (p && c.ok) {
      EXPECT_EQ(p->data, c.data) << c.raw;
    }
    // The same text through the general decoder.
    auto j = base::ParseJson(c.raw);
    const bool generalOk = j && DecodePtyDataPayload(*j).has_value();
    EXPECT_EQ(generalOk, c.ok) << c.raw;
  }
  auto typed = DecodePayload<PtyDataPayload>(R"({"data":true})");
  ASSERT_FALSE(typed);
  EXPECT_EQ(typed.error().Text(), "json: cannot unmarshal bool into field PtyDataPayload.data of type string");
}

TEST(Payloads, TypeErrorNamesTheField) {
  auto p = DecodePayload<PtyResizePayload>(R"({"cols":80,"rows":"24"})");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Text(), "json: cannot unmarshal string into field PtyResizePayload.rows of type int64");
}

TEST(Payloads, InvalidUtf8InAStringCostsOnlyThatByte) {
  auto p = DecodePayload<PtyDataPayload>("{\"data\":\"a\xff" "b\"}");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->data, "a\xEF\xBF\xBD" "b");
}

TEST(Payloads, UnknownKeysIgnored) {
  auto p = DecodePayload<DeltaPayload>(R"({"delta":"x","extra":{"deep":[1,2,3]},"done":true})");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->delta, "x");
  EXPECT_TRUE(p->done);
}

}  // namespace
}  // namespace zu::protocol
