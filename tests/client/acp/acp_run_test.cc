// Run: line framing, its limits and its ways out.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "acp_fakes.h"
#include "client/acp/acp_adapter.h"

namespace zu::client {
namespace {

using acptest::Harness;
using base::Json;

// Hands out a text in pieces of at most `piece` bytes, then the end or an error.
class ScriptReader final : public ByteReader {
 public:
  // `failure` is reported after the whole text has been handed out, so the lines before it are
  // still handled.
  ScriptReader(std::string text, size_t piece, std::optional<std::string> failure = std::nullopt)
      : text_(std::move(text)), piece_(piece), failure_(std::move(failure)) {}
  base::Result<size_t> Read(std::span<char> buf) override {
    if (pos_ == text_.size()) {
      if (failure_) return base::Fail(*failure_);
      return size_t{0};
    }
    // With a piece of 7 and 20 bytes left, the reads give 7, 7 and 6. Text remains at this point,
    // so n is 0 only for an empty `buf` or a zero `piece`, and that would look like the end of the
    // input.
    const size_t n = std::min({buf.size(), piece_, text_.size() - pos_});
    text_.copy(buf.data(), n, pos_);
    pos_ += n;
    return n;
  }

 private:
  std::string text_;
  size_t piece_;
  std::optional<std::string> failure_;
  size_t pos_ = 0;
};

// `id` is pasted in as raw JSON, so a string id has to bring its own quotes, as "\"a\"" does
// below.
std::string Initialize(const std::string& id) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"initialize","params":{}})";
}

AcpOptions WithInput(std::shared_ptr<ByteReader> in) {
  AcpOptions o;
  o.input = std::move(in);
  return o;
}

const char* const kNewSession = R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{"cwd":"/"}})";

// A message without an id counts as null here, the same as an answer whose id is null.
std::vector<Json> IdsOf(const std::vector<Json>& lines) {
  std::vector<Json> ids;
  for (const Json& l : lines) ids.push_back(l.value("id", Json()));
  return ids;
}

TEST(AcpRunTest, LinesAreHandledInOrderWhateverTheReadSizes) {
  const std::string text = Initialize("1") + "\r\n\n   \t \r\n" + Initialize("2") + "\n  " + Initialize("3") +
                           "  \r\nnot json\n" + Initialize("4");  // the last line has no LF
  // One byte at a time splits each CR LF pair and each message across reads; 4096 bytes hold the
  // whole text, so one read brings several lines.
  for (size_t piece : {size_t{1}, size_t{7}, size_t{4096}}) {
    Harness h(WithInput(std::make_shared<ScriptReader>(text, piece)));
    EXPECT_TRUE(h.Adapter().Run().has_value());
    // The line that is not JSON is answered too, with a null id.
    EXPECT_EQ(IdsOf(h.Output()), (std::vector<Json>{1, 2, 3, nullptr, 4})) << piece;
  }
}

TEST(AcpRunTest, LongLinesGrowTheBufferUpToTheLimit) {
  // Past the 64 KiB start but well inside the limit: the whole text reaches the gateway.
  const std::string big(3 * 1024 * 1024, 'x');
  const std::string text =
      std::string(kNewSession) + "\n" +
      R"({"jsonrpc":"2.0","id":2,"method":"session/prompt","params":{"sessionId":"sess-1","text":")" + big + "\"}}\n";
  // The text is a little over 3 MiB and a read gives at most 1 MiB, so the prompt line has to be
  // put together from several reads.
  Harness h(WithInput(std::make_shared<ScriptReader>(text, 1 << 20)));
  ASSERT_TRUE(h.Adapter().Run().has_value());
  auto sent = h.Conn(0)->Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(acptest::PayloadOf(sent[0])["text"].get<std::string>().size(), big.size());
  // Run's own Stop ended the open turn.
  const auto out = h.Output();
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1]["id"], 2);
  EXPECT_EQ(out[1]["error"]["message"], "connection closed");
}

TEST(AcpRunTest, ALineAndItsLfMustFitIn16MiB) {
  constexpr size_t kLimit = 16 * 1024 * 1024;
  struct Case {
    size_t lineBytes;
    bool fits;
  };
  // The LF counts towards the limit: 16777215 bytes and the LF make exactly 16777216 and fit,
  // while 16777216 bytes and the LF are one too many.
  const Case cases[] = {{kLimit - 1, true}, {kLimit, false}, {kLimit + 10, false}};
  for (const Case& c : cases) {
    const std::string text =
        std::string(kNewSession) + "\n" + std::string(c.lineBytes, 'y') + "\n" + Initialize("2") + "\n";
    Harness h(WithInput(std::make_shared<ScriptReader>(text, 1 << 20)));
    auto st = h.Adapter().Run();
    if (c.fits) {
      EXPECT_TRUE(st.has_value()) << c.lineBytes;
      // The long line is read whole; being no JSON, it is answered with a null id.
      EXPECT_EQ(IdsOf(h.Output()), (std::vector<Json>{1, nullptr, 2}));
    } else {
      ASSERT_FALSE(st.has_value()) << c.lineBytes;
      EXPECT_EQ(st.error().Text(), "acp: input line exceeds 16777216 bytes");
      EXPECT_EQ(IdsOf(h.Output()), std::vector<Json>{1});  // nothing after the long line is read
    }
    // The session opened by the first line gives both outcomes a connection to look at: Run closes
    // it with the same reason whether it returns success or an error.
    EXPECT_EQ(h.Conn(0)->CloseReason(), "acp stopped");
  }
}

TEST(AcpRunTest, ReadErrorIsReturned) {
  Harness h(WithInput(std::make_shared<ScriptReader>(Initialize("1") + "\n", 64, "read: input/output error")));
  auto st = h.Adapter().Run();
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().Text(), "acp: reading input: read: input/output error");
  EXPECT_EQ(IdsOf(h.Output()), std::vector<Json>{1});
}

TEST(AcpRunTest, FileDescriptorsCarryTheLines) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  const std::string text = Initialize("\"a\"") + "\n" + Initialize("7") + "\n";
  // The same thread writes now and reads later, so the text has to fit in the pipe's buffer; a
  // much larger one would block here.
  ASSERT_EQ(write(in[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  // Closing the write end is what gives Run its end of input; while it stays open, a read on the
  // empty pipe waits.
  close(in[1]);
  AcpOptions o;
  o.input = NewFdReader(in[0]);
  o.output = NewFdWriter(out[1]);
  auto adapter = NewAcpAdapter(o);
  EXPECT_TRUE(adapter->Run().has_value());
  adapter.reset();
  // The read loop below ends when the last write end of the pipe is closed.
  close(out[1]);
  std::string got;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  close(in[0]);
  close(out[0]);
  const size_t lf = got.find('\n');
  ASSERT_NE(lf, std::string::npos);
  EXPECT_TRUE(acptest::IsJsonRpcLine(got.substr(0, lf + 1)));
  EXPECT_TRUE(acptest::IsJsonRpcLine(got.substr(lf + 1)));
  // Keys are written in ascending order, so "id" comes before "jsonrpc", and the string id comes
  // back as a string.
  EXPECT_EQ(got.substr(0, 8), "{\"id\":\"a");
}

}  // namespace
}  // namespace zu::client
