// Runs one Glob or Grep tool call the way the runner would, for timing against other
// search programs. Prints the tool's output on standard output and, on standard error,
// the result's count and the call's own time (best of --repeat runs).
//
// Usage: search_tool [--repeat N] [--quiet] Glob|Grep WORKSPACE INPUT_JSON

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/json.h"
#include "runner/security/path_guard.h"
#include "runner/tools/tools.h"

int main(int argc, char** argv) {
  using namespace zu;
  int repeat = 1;
  bool quiet = false;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    if (std::strcmp(argv[i], "--repeat") == 0 && i + 1 < argc) {
      repeat = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--quiet") == 0) {
      quiet = true;
    }
  }
  if (argc - i != 3 || repeat < 1) {
    std::fprintf(stderr, "usage: search_tool [--repeat N] [--quiet] Glob|Grep WORKSPACE INPUT_JSON\n");
    return 2;
  }
  std::string tool = argv[i];
  auto guard = runner::NewPathGuard(argv[i + 1]);
  auto input = base::ParseJson(argv[i + 2]);
  if (!guard || !input || (tool != "Glob" && tool != "Grep")) {
    std::fprintf(stderr, "search_tool: bad tool, workspace or input\n");
    return 2;
  }
  protocol::ToolExecutePayload call;
  call.callId = "bench";
  call.tool = tool;
  call.input = *input;

  protocol::ToolResultPayload result;
  double best = 1e30;
  for (int r = 0; r < repeat; ++r) {
    auto start = std::chrono::steady_clock::now();
    const runner::ToolCall toolCall{.guard = *guard, .start = start, .payload = call};
    result = tool == "Glob" ? runner::ExecGlob(toolCall) : runner::ExecGrep(toolCall);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    if (ms < best) best = ms;
  }
  if (!result.ok) {
    std::fprintf(stderr, "search_tool: %s: %s\n", result.error ? result.error->code.c_str() : "?",
                 result.error ? result.error->message.c_str() : "");
    return 1;
  }
  if (!quiet && !result.output.empty()) {
    std::fwrite(result.output.data(), 1, result.output.size(), stdout);
    std::fputc('\n', stdout);
  }
  std::fprintf(stderr, "%s %s call_ms=%.1f\n", tool.c_str(), base::Dump(result.data).c_str(), best);
  return 0;
}
