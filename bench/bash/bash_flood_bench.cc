// A Bash call whose command prints 1 GiB: the runner's memory must stay within a few MiB
// of its idle size, and only the first 512 KiB of each stream may be streamed.
// Reports the growth of the peak resident set (getrusage) over a warmed-up idle runner.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "runner/tools/tools.h"

namespace {

long PeakRssKib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

zu::protocol::ToolResultPayload RunBash(const zu::runner::PathGuard& guard, const std::string& command,
                                        const zu::runner::ChunkCallback& onChunk) {
  zu::protocol::ToolExecutePayload call;
  call.callId = "bench";
  call.tool = "Bash";
  call.input = {{"command", command}, {"timeout_ms", 600000}};
  return zu::runner::ExecBash(zu::runner::ToolCall{.guard = guard, .onChunk = onChunk, .payload = call});
}

void BmBashPrintsOneGiB(benchmark::State& state) {
  char tmpl[] = "/tmp/zu-bench-bash-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  auto guard = zu::runner::NewPathGuard(dir);
  if (!guard) {
    state.SkipWithError("no workspace");
    return;
  }
  std::atomic<int64_t> streamedOut{0}, streamedErr{0}, chunks{0};
  zu::runner::ChunkCallback onChunk = [&](const std::string& stream, const std::string& chunk) {
    // As the runner does: the chunk is copied into an envelope and sent.
    std::string copy = chunk;
    benchmark::DoNotOptimize(copy.data());
    (stream == "stdout" ? streamedOut : streamedErr) += static_cast<int64_t>(copy.size());
    ++chunks;
  };
  // Warm up: threads, pipes and the allocator's first arenas belong to the idle size.
  RunBash(*guard, "head -c 1048576 /dev/zero; head -c 1048576 /dev/zero >&2", onChunk);
  const long idle = PeakRssKib();
  constexpr int64_t kGiB = int64_t{1} << 30;
  size_t outputBytes = 0;
  for (auto _ : state) {
    streamedOut = 0;
    streamedErr = 0;
    chunks = 0;
    // Half a GiB on each stream, so both captures fill up and keep draining.
    auto r = RunBash(*guard, "head -c 536870912 /dev/zero & head -c 536870912 /dev/zero >&2; wait", onChunk);
    if (!r.ok) state.SkipWithError("command failed");
    outputBytes = r.output.size();
  }
  const long peak = PeakRssKib();
  state.SetBytesProcessed(state.iterations() * kGiB);
  state.counters["idle_peak_rss_kib"] = static_cast<double>(idle);
  state.counters["peak_rss_kib"] = static_cast<double>(peak);
  state.counters["rss_growth_kib"] = static_cast<double>(peak - idle);
  state.counters["streamed_stdout"] = static_cast<double>(streamedOut.load());
  state.counters["streamed_stderr"] = static_cast<double>(streamedErr.load());
  state.counters["chunks"] = static_cast<double>(chunks.load());
  state.counters["result_output_bytes"] = static_cast<double>(outputBytes);
  std::filesystem::remove_all(dir);
}
BENCHMARK(BmBashPrintsOneGiB)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
