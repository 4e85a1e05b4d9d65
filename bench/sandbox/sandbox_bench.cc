// What the sandbox adds to a Bash call: the trivial command `true` run through the Bash tool
// unconfined and inside the session's bubblewrap (started once, before the timing). Goal:
// under 5 ms added at the median. Compare the two medians
// (--benchmark_repetitions=N --benchmark_report_aggregates_only=true).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "runner/tools/sandbox.h"
#include "runner/tools/tools.h"

namespace {

// setup 0: the runner's own child, as without a sandbox object; 1: in bubblewrap; 2: the
// sandbox off, through the unconfined host that ends each command's leftovers.
void BmBashTrue(benchmark::State& state) {
  const int64_t setup = state.range(0);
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
  if (setup == 2) sandbox = zu::runner::Sandbox::Start({.mode = zu::runner::SandboxMode::kOff}, *guard);
  if (setup == 1) {
    sandbox = zu::runner::Sandbox::Start({.mode = zu::runner::SandboxMode::kStrict}, *guard);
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
BENCHMARK(BmBashTrue)->ArgName("setup")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The sandbox starts its commands through this program, so it must serve as their host too.
int main(int argc, char** argv) {
  if (auto code = zu::runner::SandboxHostMain(argc, argv)) return *code;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
