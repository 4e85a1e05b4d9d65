// The cost of one file-tool call as the runner makes it, path guard and descriptor walk
// included: Read of a 1 KB and of a 10 MB file, Write of a 1 KB file over an existing one.
// The workspace sits a few folders deep, as a project does, so the walk has components to
// open. Compare medians (--benchmark_repetitions=N --benchmark_report_aggregates_only=true).

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "runner/tools/tools.h"

namespace {

struct Workspace {
  std::string root;
  std::string dir;  // root/src/pkg/mod, where the files are
  Workspace() {
    char tmpl[] = "/var/tmp/zu-bench-files-XXXXXX";
    const char* made = mkdtemp(tmpl);
    root = made != nullptr ? made : "";
    dir = root + "/src/pkg/mod";
    std::filesystem::create_directories(dir);
  }
  ~Workspace() {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  void Put(const std::string& name, size_t bytes) const {
    std::string line = "the quick brown fox jumps over the lazy dog 0123456789 lorem ipsum dolor sit amet\n";
    std::string content;
    while (content.size() < bytes) content += line;
    content.resize(bytes);
    std::ofstream(dir + "/" + name, std::ios::binary) << content;
  }
};

// Calls `tool` with `input` on a workspace holding a file of `bytes`, once per iteration.
void RunTool(benchmark::State& state, const char* tool,
             zu::protocol::ToolResultPayload (*fn)(const zu::runner::ToolCall&), size_t bytes,
             const zu::base::Json& input) {
  Workspace ws;
  ws.Put("f.txt", bytes);
  auto guard = zu::runner::NewPathGuard(ws.root);
  if (!guard) {
    state.SkipWithError("no workspace");
    return;
  }
  zu::protocol::ToolExecutePayload call;
  call.callId = "bench";
  call.tool = tool;
  call.input = input;
  for (auto _ : state) {
    // No backup folder: a Write's own cost is measured, not the copy.
    auto r = fn(zu::runner::ToolCall{.guard = *guard, .payload = call});
    if (!r.ok) state.SkipWithError("the call failed");
    benchmark::DoNotOptimize(r);
  }
}

void BmRead(benchmark::State& state) {
  RunTool(state, "Read", zu::runner::ExecRead, static_cast<size_t>(state.range(0)), {{"path", "src/pkg/mod/f.txt"}});
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BmRead)->ArgName("bytes")->Arg(1024)->Arg(10 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BmWrite(benchmark::State& state) {
  RunTool(state, "Write", zu::runner::ExecWrite, 1024,
          {{"path", "src/pkg/mod/f.txt"}, {"content", std::string(1024, 'w')}});
}
BENCHMARK(BmWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
