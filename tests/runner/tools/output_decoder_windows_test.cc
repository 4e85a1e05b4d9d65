// Command output made text on Windows: UTF-8 kept as it is, other lines decoded from the
// code page, characters cut between two reads joined again.
#include "runner/tools/output_decoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zu::runner {
namespace {

constexpr unsigned kOem437 = 437;  // US English consoles
constexpr unsigned kGbk = 936;     // Simplified Chinese consoles

TEST(OutputDecoderTest, Table) {
  const struct {
    const char* name;
    unsigned codePage;
    std::vector<std::string> chunks;
    std::string want;
  } cases[] = {
      {"UTF-8 as it is", kOem437, {"你好ä\r\n"}, "你好ä\r\n"},
      {"a line in the code page", kOem437, {"gr\x81n\r\n"}, "grün\r\n"},
      {"each line decided by itself", kOem437, {"你好\r\n\x84\r\nok"}, "你好\r\nä\r\nok"},
      {"a UTF-8 character cut between reads", kOem437, {"a\xe4\xbd", "\xa0z\n"}, "a你z\n"},
      {"a four-byte character in three reads", kOem437, {"\xf0\x9f", "\x98", "\x80!"}, "\xf0\x9f\x98\x80!"},
      {"a double-byte page", kGbk, {"\xc4\xe3\xba\xc3\r\n"}, "你好\r\n"},
      {"a double-byte character cut between reads", kGbk, {"\xc4\xe3\xba", "\xc3\r\n"}, "你好\r\n"},
      {"code-page text ending in a lead byte", kGbk, {"\xc4\xe3\xba"}, "你\xba"},
      {"UTF-8 cut short at the end keeps its bytes", kOem437, {"ok\xe4\xbd"}, "ok\xe4\xbd"},
      {"bytes the page does not decode either", kGbk, {"\xc4\n"}, "\xc4\n"},
      {"nothing", kOem437, {}, ""},
  };
  for (const auto& c : cases) {
    OutputDecoder decoder(c.codePage);
    std::string got;
    for (const std::string& chunk : c.chunks) got += decoder.Feed(chunk);
    got += decoder.Finish();
    EXPECT_EQ(got, c.want) << c.name;
  }
}

}  // namespace
}  // namespace zu::runner
