/*
 * Checks the JSON-RPC line codec with tables of raw text and the exact text or fault expected
 * back. Decoding yields either an envelope or a fault that holds the code and id for a reply. Ids
 * are handled as the text the peer wrote, not as parsed values, so 1.50 must come back as 1.50.
 * The helpers that find, compact and normalise raw JSON are tested separately, then the encoder
 * that puts such an id into an outgoing line.
 */
#include "client/acp/jsonrpc.h"

#include <gtest/gtest.h>

namespace zu::client {
namespace {

TEST(JsonRpcTest, DecodeFaultsCarryTheCodeAndIdToAnswerWith) {
  struct Case {
    const char* line;
    int64_t code;  // 0: nothing is answered
    std::optional<std::string> id;
  };
  // Text that does not parse, trailing text included, gives -32700. JSON that is no usable request
  // gives -32600, and params that are not an object give -32602 if there is an id to answer. A
  // notification or a malformed reply gives 0, since answering either would be wrong in JSON-RPC.
  const Case cases[] = {
      {"not json", -32700, std::nullopt},
      {R"({"id":1,"method":"initialize"} trailing)", -32700, std::nullopt},
      {"[1,2]", -32600, std::nullopt},
      {"42", -32600, std::nullopt},
      {"null", -32600, std::nullopt},
      {"{}", -32600, std::nullopt},
      {R"({"jsonrpc":"2.0","params":{}})", -32600, std::nullopt},
      // The parser skips a byte-order mark, but the raw id could not be cut from such a line.
      {"\xEF\xBB\xBF{\"id\":1,\"method\":\"initialize\"}", -32600, std::nullopt},
      {R"({"id":1,"method":7})", -32600, "1"},
      {R"({"jsonrpc":2,"id":"a","method":"initialize"})", -32600, R"("a")"},
      {R"({"id":1,"method":"session/prompt","params":[1]})", -32602, "1"},
      {R"({"id":1,"method":"session/prompt","params":"text"})", -32602, "1"},
      {R"({"method":"session/cancel","params":[1]})", 0, std::nullopt},
      {R"({"id":1,"error":"boom"})", 0, std::nullopt},
      {R"({"id":1,"error":{"code":"x","message":"m"}})", 0, std::nullopt},
      {R"({"id":1,"error":{"code":1.5,"message":"m"}})", 0, std::nullopt},
      {R"({"id":1,"error":{"code":18446744073709551615,"message":"m"}})", 0, std::nullopt},
      {R"({"id":1,"error":{"code":1,"message":5}})", 0, std::nullopt},
  };
  for (const Case& c : cases) {
    auto env = DecodeJsonRpcLine(c.line);
    // Fatal checks here and on the cast keep the lines below from reading an error or a pointer
    // that is not there.
    ASSERT_FALSE(env.has_value()) << c.line;
    const auto* fault = env.error().As<JsonRpcLineFault>();
    ASSERT_NE(fault, nullptr) << c.line;
    EXPECT_EQ(fault->code, c.code) << c.line;
    EXPECT_EQ(fault->id, c.id) << c.line;
  }
}

TEST(JsonRpcTest, DecodeKeepsTheRawIdAndTreatsNullAsMissing) {
  auto env =
      DecodeJsonRpcLine(R"( {"jsonrpc":null, "id" : 1.50 ,"method":"m","params":null,"error":null,"result":null})");
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(env->id, "1.50");
  EXPECT_EQ(env->method, "m");
  EXPECT_FALSE(env->params.has_value());
  EXPECT_FALSE(env->result.has_value());
  EXPECT_FALSE(env->error.has_value());

  // Null counts as missing for the other members, but a null id is kept as the text "null"; only
  // an absent id leaves the field empty.
  env = DecodeJsonRpcLine(R"({"id":null,"result":{"a":1},"error":{"code":-1,"message":"no"}})");
  ASSERT_TRUE(env.has_value());
  EXPECT_EQ(env->id, "null");
  EXPECT_FALSE(env->method.has_value());
  EXPECT_EQ(env->result, (base::Json{{"a", 1}}));
  ASSERT_TRUE(env->error.has_value());
  EXPECT_EQ(env->error->code, -1);
  EXPECT_EQ(env->error->message, "no");

  env = DecodeJsonRpcLine(R"({"method":"m"})");
  ASSERT_TRUE(env.has_value());
  EXPECT_FALSE(env->id.has_value());
}

TEST(JsonRpcTest, RawMemberFindsTheValueAsWritten) {
  struct Case {
    const char* text;
    const char* key;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {R"({"id":7})", "id", "7"},
      {R"({ "a" : {"id":1,"s":"}\"]"} , "id" : [ 1 , {"x":"y"} ] })", "id", R"([ 1 , {"x":"y"} ])"},
      {R"({"\u0069d":"esc"})", "id", R"("esc")"},
      {R"({"id":1,"id":"last"})", "id", R"("last")"},
      {R"({"idx":1})", "id", std::nullopt},
      {R"({"id":-0.5e+3})", "id", "-0.5e+3"},
      {R"({"id":"a\"b"})", "id", R"("a\"b")"},
  };
  for (const Case& c : cases) {
    auto got = RawJsonMember(c.text, c.key);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.want) << c.text;
  }
}

TEST(JsonRpcTest, CompactKeepsNumbersAndEscapesHtml) {
  struct Case {
    const char* raw;
    const char* want;
  };
  // Spaces go only outside strings. The 23-digit number would not survive a 64-bit integer or a
  // double, so digits are copied, not converted.
  const Case cases[] = {
      {"1.50", "1.50"},
      {"[ 1 , 2 ]", "[1,2]"},
      {R"("a b<c>&d")", R"("a b\u003cc\u003e\u0026d")"},
      {R"({ "k" : "v\" <" })", R"({"k":"v\" \u003c"})"},
      {"\"\xE2\x80\xA8\"", R"("\u2028")"},
      {"12345678901234567890123", "12345678901234567890123"},
  };
  for (const Case& c : cases) EXPECT_EQ(CompactRawJson(c.raw), c.want) << c.raw;
}

TEST(JsonRpcTest, NormalizedKeysTellStringsFromNumbers) {
  struct Case {
    const char* raw;
    const char* want;
  };
  // The prefix keeps the string "7" (s:7) apart from the number 7 (r:7). Strings are unescaped;
  // other values are only trimmed at the ends, so [1, 2] keeps its inner space.
  const Case cases[] = {
      {R"("perm-1")", "s:perm-1"},      {R"("7")", "s:7"},  {"7", "r:7"},           {"  7 \n", "r:7"},
      {R"("\u0070erm-1")", "s:perm-1"}, {"null", "r:null"}, {"[1, 2]", "r:[1, 2]"},
  };
  for (const Case& c : cases) EXPECT_EQ(NormalizeJsonIdKey(c.raw), c.want) << c.raw;
}

TEST(JsonRpcTest, EncodedLinesSpliceTheRawIdInKeyOrder) {
  // The id has to land at its sorted place: before "jsonrpc" here, but after "error" in the next
  // case.
  const base::Json result{{"jsonrpc", "2.0"}, {"result", {{"z", "<&>"}, {"a", 1}}}};
  EXPECT_EQ(EncodeRpcLine(result, "1.50"),
            "{\"id\":1.50,\"jsonrpc\":\"2.0\",\"result\":{\"a\":1,\"z\":\"\\u003c\\u0026\\u003e\"}}\n");
  const base::Json error{{"jsonrpc", "2.0"}, {"error", {{"code", -1}, {"message", "m"}}}};
  EXPECT_EQ(EncodeRpcLine(error, R"( "x" )"),
            "{\"error\":{\"code\":-1,\"message\":\"m\"},\"id\":\"x\",\"jsonrpc\":\"2.0\"}\n");
  EXPECT_EQ(EncodeRpcLine(base::Json{{"method", "m"}, {"jsonrpc", "2.0"}}), "{\"jsonrpc\":\"2.0\",\"method\":\"m\"}\n");
}

}  // namespace
}  // namespace zu::client
