/*
 * Exercises the message envelope from creation to parsing: building one with a timestamp and
 * encoded payload, reading one from text, writing it back, and making random identifiers. The
 * payload travels as raw JSON text inside the envelope and is turned into a record by a separate
 * DecodePayload call, so several tests run both steps. Error texts are compared word for word,
 * which makes both the wording and the precedence of failures part of the contract.
 */
#include "protocol/envelope.h"

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <set>

#include "protocol/types.h"

namespace zu::protocol {
namespace {

using namespace std::chrono_literals;

base::SysTime At(std::chrono::nanoseconds sinceEpoch) { return base::SysTime(sinceEpoch); }

TEST(NewEnvelope, FillsFieldsAndEncodesPayload) {
  auto env = NewEnvelope("s1", 7, std::string(msg::kUserPrompt), UserPromptPayload{.text = "hi <b> & co"});
  ASSERT_TRUE(env) << env.error().Text();
  EXPECT_EQ(env->sessionId, "s1");
  EXPECT_EQ(env->seq, 7);
  EXPECT_EQ(env->type, "user_prompt");
  EXPECT_EQ(env->payload, R"({"text":"hi <b> & co"})");
  // The fraction is optional, has at most nine digits and must end in a nonzero digit, so trailing
  // zeros and a bare dot are both rejected.
  EXPECT_TRUE(std::regex_match(env->timestamp, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{0,8}[1-9])?Z)")))
      << env->timestamp;
}

TEST(NewEnvelope, TimestampFraction) {
  // 2023-11-14T22:13:20Z is 1700000000 seconds after the epoch.
  const auto whole = std::chrono::nanoseconds(1700000000s);
  // Trailing zeros of the nanosecond part are dropped but leading ones stay: 120 ms is 120000000
  // ns and prints as .12, 500 us is 000500000 and prints as .0005, and 1 ns needs the full nine
  // digits. A whole second has no dot.
  struct Case {
    std::chrono::nanoseconds at;
    const char* want;
  } cases[] = {
      {whole, "2023-11-14T22:13:20Z"},
      {whole + 120ms, "2023-11-14T22:13:20.12Z"},
      {whole + 1ns, "2023-11-14T22:13:20.000000001Z"},
      {whole + 999999999ns, "2023-11-14T22:13:20.999999999Z"},
      {whole + 500us, "2023-11-14T22:13:20.0005Z"},
  };
  for (const auto& c : cases) {
    auto env = NewEnvelopeFromJson("s", 1, "t", base::OrderedJson::object(), At(c.at));
    ASSERT_TRUE(env);
    EXPECT_EQ(env->timestamp, c.want);
  }
}

TEST(ParseEnvelope, AcceptsAndKeepsRawPayload) {
  auto env = ParseEnvelope(
      R"( {"session_id":"s1","seq":3,"timestamp":"2024-01-01T00:00:00Z","type":"pty_output","extra":[1,{"a":null}],)"
      R"("payload": {"data" : "x\ny"} } )");
  ASSERT_TRUE(env) << env.error().Text();
  EXPECT_EQ(env->sessionId, "s1");
  EXPECT_EQ(env->seq, 3);
  EXPECT_EQ(env->timestamp, "2024-01-01T00:00:00Z");
  EXPECT_EQ(env->type, "pty_output");
  // Whitespace around the payload value is dropped, while the spacing inside its braces stays. The
  // \n is still two characters here and becomes a real newline only when DecodePayload runs below.
  EXPECT_EQ(env->payload, R"({"data" : "x\ny"})");
  auto data = DecodePayload<PtyDataPayload>(env->payload);
  ASSERT_TRUE(data);
  EXPECT_EQ(data->data, "x\ny");
}

TEST(ParseEnvelope, OrderOfFailures) {
  // The rows fix this precedence: syntax error, then type error, then missing session_id, negative
  // seq, missing type, missing payload. A missing or null seq is accepted, and a top-level null
  // behaves like an empty object. 9223372036854775807 is the largest int64, so one more must fail
  // rather than wrap to a negative number.
  struct Case {
    const char* message;
    const char* want;  // "" = accepted
  } cases[] = {
      // The session identifier is checked first, whatever else is wrong.
      {R"({"seq":-1,"payload":{}})", "missing session_id"},
      {R"({"session_id":"","seq":-5})", "missing session_id"},
      {R"(null)", "missing session_id"},
      {R"({})", "missing session_id"},
      // A negative seq wins over a missing type and payload.
      {R"({"session_id":"s","seq":-1})", "negative seq"},
      {R"({"session_id":"s","seq":-1,"type":"x","payload":1})", "negative seq"},
      {R"({"session_id":"s","seq":0})", "missing type"},
      {R"({"session_id":"s","type":"x"})", "missing payload"},
      {R"({"session_id":"s","type":"x","payload":null})", ""},
      {R"({"session_id":"s","seq":0,"type":"x","payload":0})", ""},
      {R"({"session_id":"s","seq":null,"type":"x","payload":""})", ""},
      {R"({"session_id":"s","seq":9223372036854775807,"type":"x","payload":[]})", ""},
      // Decoding failures come first and are returned as they are.
      {R"({"session_id":"s","type":"x","payload":{})", "unexpected end of JSON input"},
      {R"({"session_id":"s","type":"x","payload":{}} x)", "invalid character 'x' after top-level value"},
      {R"({"session_id":1,"type":"x","payload":{}})",
       "json: cannot unmarshal number into field session_id of type string"},
      {R"({"session_id":"s","seq":1.5,"type":"x","payload":{}})",
       "json: cannot unmarshal number 1.5 into field seq of type int64"},
      {R"({"session_id":"s","seq":9223372036854775808,"type":"x","payload":{}})",
       "json: cannot unmarshal number 9223372036854775808 into field seq of type int64"},
      {R"({"session_id":"s","seq":"1","type":"x","payload":{}})",
       "json: cannot unmarshal string into field seq of type int64"},
      // A type error does not hide a later syntax error.
      {R"({"session_id":1,"type":"x","payload":{]})",
       "invalid character ']' looking for beginning of object key string"},
      {R"([1,2])", "json: cannot unmarshal non-object into Envelope"},
      {"", "unexpected end of JSON input"},
      {R"({"session_id":"s","type":"x","payload":tru})", "invalid character '}' in literal"},
  };
  for (const auto& c : cases) {
    auto env = ParseEnvelope(c.message);
    if (*c.want == '\0') {
      // The streamed text is evaluated only when the expectation fails, so error() is not called
      // on a successful result.
      EXPECT_TRUE(env) << c.message << " -> " << env.error().Text();
    } else {
      // ASSERT rather than EXPECT, since the next line reads error() and that needs a failed
      // result.
      ASSERT_FALSE(env) << c.message;
      EXPECT_EQ(env.error().Text(), c.want) << c.message;
    }
  }
}

// A payload of null counts as present, unlike a missing key, and it decodes to a record with
// default fields.
TEST(ParseEnvelope, NullPayloadKeepsItsText) {
  auto env = ParseEnvelope(R"({"session_id":"s","type":"x","payload":null})");
  ASSERT_TRUE(env);
  EXPECT_EQ(env->payload, "null");
  auto d = DecodePayload<DeltaPayload>(env->payload);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->delta, "");
}

TEST(ParseEnvelope, StringEscapesDecoded) {
  auto env = ParseEnvelope(R"({"session_id":"a\"b\\c\u00e9\ud83d\ude00\ud800","type":"t\/x","payload":1})");
  ASSERT_TRUE(env) << env.error().Text();
  EXPECT_EQ(env->sessionId, "a\"b\\c\xC3\xA9\xF0\x9F\x98\x80\xEF\xBF\xBD");
  EXPECT_EQ(env->type, "t/x");
}

TEST(EncodeEnvelope, RoundTripsAndCompactsPayload) {
  Envelope env{.sessionId = "s\"1",
               .seq = 42,
               .timestamp = "2024-01-01T00:00:00.5Z",
               .type = "tool_result",
               .payload = "{ \"call_id\" : \"c 1\",\n \"ok\" : true, \"output\": \"a \\\" b\" }"};
  const std::string text = EncodeEnvelope(env);
  // Spaces and the newline between tokens disappear, but those within "c 1" and "a \" b" stay; the
  // escaped quote must not be taken for the end of the string.
  EXPECT_EQ(text, R"({"session_id":"s\"1","seq":42,"timestamp":"2024-01-01T00:00:00.5Z","type":"tool_result",)"
                  R"("payload":{"call_id":"c 1","ok":true,"output":"a \" b"}})");
  auto back = ParseEnvelope(text);
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(back->sessionId, env.sessionId);
  EXPECT_EQ(back->seq, env.seq);
  EXPECT_EQ(back->timestamp, env.timestamp);
  EXPECT_EQ(back->type, env.type);
  // The payload is compared through its decoded fields, because compaction has changed its text
  // from the one in env.
  auto r = DecodePayload<ToolResultPayload>(back->payload);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->callId, "c 1");
  EXPECT_TRUE(r->ok);
  EXPECT_EQ(r->output, "a \" b");
}

// An empty payload string would leave invalid JSON after the key, so null is written in its place.
TEST(EncodeEnvelope, EmptyPayloadWrittenAsNull) {
  EXPECT_EQ(EncodeEnvelope(Envelope{.sessionId = "s", .type = "x"}),
            R"({"session_id":"s","seq":0,"timestamp":"","type":"x","payload":null})");
}

TEST(RandomId, Forms) {
  // A byte becomes two hex digits, so 6 bytes give 12. The dash belongs to the prefix: an empty
  // prefix has none, and zero bytes still leave "x-".
  struct Case {
    const char* prefix;
    size_t bytes;
    std::regex want;
  } cases[] = {
      {"", 6, std::regex("[0-9a-f]{12}")},
      {"p", 6, std::regex("p-[0-9a-f]{12}")},
      {"acp", 6, std::regex("acp-[0-9a-f]{12}")},
      {"x", 0, std::regex("x-")},
  };
  for (const auto& c : cases) {
    const std::string id = RandomId(c.prefix, c.bytes);
    EXPECT_TRUE(std::regex_match(id, c.want)) << id;
  }
  // Six bytes allow 2^48 values, so a repeat among 50 random draws is practically impossible and
  // points to a broken source.
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) seen.insert(RandomId("", 6));
  EXPECT_EQ(seen.size(), 50u);
}

}  // namespace
}  // namespace zu::protocol
