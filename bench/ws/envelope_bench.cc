// ParseEnvelope plus payload decode of a 64 KiB "pty_output", the terminal's hot path.

#include <benchmark/benchmark.h>

#include "protocol/envelope.h"
#include "protocol/payloads.h"

namespace {

// Terminal output as a shell session produces it: text, colour escapes, line ends, a few
// quotes and backslashes, some multi-byte characters.
std::string TerminalOutput(size_t size) {
  const std::string line =
      "\x1b[32m-rw-r--r--\x1b[0m 1 user staff  4096 Dec 15 12:00 \"src/main.cc\" C:\\path \xe4\xbd\xa0\xe5\xa5\xbd\r\n";
  std::string out;
  while (out.size() + line.size() <= size) out += line;
  out.append(size - out.size(), 'x');
  return out;
}

void BmParseEnvelopePtyOutput64KiB(benchmark::State& state) {
  auto env = zu::protocol::NewEnvelope("sess-0123456789ab", 42, "pty_output",
                                       zu::protocol::PtyDataPayload{.data = TerminalOutput(64 * 1024)});
  const std::string message = zu::protocol::EncodeEnvelope(*env);
  for (auto _ : state) {
    auto parsed = zu::protocol::ParseEnvelope(message);
    auto data = zu::protocol::DecodePayload<zu::protocol::PtyDataPayload>(parsed->payload);
    benchmark::DoNotOptimize(data->data.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}
BENCHMARK(BmParseEnvelopePtyOutput64KiB);

void BmEncodeEnvelopePtyOutput64KiB(benchmark::State& state) {
  const zu::protocol::PtyDataPayload payload{.data = TerminalOutput(64 * 1024)};
  size_t bytes = 0;
  for (auto _ : state) {
    auto env = zu::protocol::NewEnvelope("sess-0123456789ab", 42, "pty_output", payload);
    const std::string text = zu::protocol::EncodeEnvelope(*env);
    bytes += text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BmEncodeEnvelopePtyOutput64KiB);

}  // namespace
BENCHMARK_MAIN();
