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

// Calls `tool` with `input` once per iteration on a workspace where `make` put the files.
template <class Make>
void RunTool(benchmark::State& state, const char* tool,
             zu::protocol::ToolResultPayload (*fn)(const zu::runner::ToolCall&), const zu::base::Json& input,
             Make make) {
  Workspace ws;
  make(ws);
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
  const auto bytes = static_cast<size_t>(state.range(0));
  RunTool(state, "Read", zu::runner::ExecRead, {{"path", "src/pkg/mod/f.txt"}},
          [bytes](const Workspace& ws) { ws.Put("f.txt", bytes); });
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BmRead)->ArgName("bytes")->Arg(1024)->Arg(10 << 20)->Unit(benchmark::kMicrosecond)->UseRealTime();

// A 1 GiB file of holes: no disk used, every byte read, hashed and scanned. Goal: under 1 s.
void BmReadSparseGiB(benchmark::State& state) {
  RunTool(state, "Read", zu::runner::ExecRead, {{"path", "src/pkg/mod/sparse"}}, [](const Workspace& ws) {
    const std::string path = ws.dir + "/sparse";
    std::ofstream(path).close();
    std::filesystem::resize_file(path, uintmax_t{1} << 30);
  });
}
BENCHMARK(BmReadSparseGiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BmWrite(benchmark::State& state) {
  RunTool(state, "Write", zu::runner::ExecWrite, {{"path", "src/pkg/mod/f.txt"}, {"content", std::string(1024, 'w')}},
          [](const Workspace& ws) { ws.Put("f.txt", 1024); });
}
BENCHMARK(BmWrite)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
