// What the sandbox adds to a Bash call: the trivial command `true` run through the Bash tool
// unconfined and inside bubblewrap. Goal: under 5 ms added at the median. Compare the two
// medians (--benchmark_repetitions=N --benchmark_report_aggregates_only=true).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "runner/tools/sandbox.h"
#include "runner/tools/tools.h"

namespace {

void BmBashTrue(benchmark::State& state) {
  const bool sandboxed = state.range(0) != 0;
  // Not under /tmp, where a confined command would find its private /tmp instead.
  char tmpl[] = "/var/tmp/zu-bench-sandbox-XXXXXX";
  const char* made = mkdtemp(tmpl);
  if (made == nullptr) {
    state.SkipWithError("no workspace");
    return;
  }
  const std::string dir = made;
  auto guard = zu::runner::NewPathGuard(dir);
  if (!guard) {
    state.SkipWithError("no workspace");
    return;
  }
  zu::runner::Sandbox sandbox;
  if (sandboxed) {
    sandbox = zu::runner::Sandbox::Probe({.mode = zu::runner::SandboxMode::kStrict});
    if (!sandbox.Confines()) {
      state.SkipWithError(("no sandbox: " + sandbox.Unavailable()).c_str());
      return;
    }
  }
  zu::protocol::ToolExecutePayload call;
  call.callId = "bench";
  call.tool = "Bash";
  call.input = {{"command", "true"}};
  for (auto _ : state) {
    auto r = zu::runner::ExecBash(zu::runner::ToolCall{.guard = *guard, .payload = call, .sandbox = &sandbox});
    if (!r.ok) state.SkipWithError("command failed");
  }
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}
BENCHMARK(BmBashTrue)->ArgName("sandboxed")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
