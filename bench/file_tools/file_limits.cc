// What single requests cost the runner that serves them, measured in its own process: a
// Read of a 1 GiB sparse file (time, peak memory), 2000 Reads of a FIFO sent together
// (threads left behind), 300 Reads of a 3 MB file one after another (memory kept after).
// The calls come over a real WebSocket connection from bench/file_tools/call_peer.py,
// which keeps only the size and outcome of each result.
//
// Usage: bench_file_limits   (run from anywhere; finds the peer beside its source)

#include <fcntl.h>
#include <malloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/strings.h"
#include "runner/core/runner.h"
#include "runner/tools/sandbox.h"

namespace {

struct Sample {
  double rssMiB = 0;
  double peakMiB = 0;
  int threads = 0;
};

Sample Now() {
  Sample s;
  std::ifstream in("/proc/self/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") in >> s.rssMiB;
    if (key == "VmHWM:") in >> s.peakMiB;
    if (key == "Threads:") in >> s.threads;
  }
  s.rssMiB /= 1024;
  s.peakMiB /= 1024;
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  // The runner starts its Bash sandbox with this binary as the host inside.
  if (auto code = zu::runner::SandboxHostMain(argc, argv)) return *code;
  char tmpl[] = "/var/tmp/zu-bench-limits-XXXXXX";
  const char* made = mkdtemp(tmpl);
  if (made == nullptr) return 1;
  const std::string ws = made;
  { std::ofstream sparse(ws + "/sparse"); }
  if (::truncate((ws + "/sparse").c_str(), off_t{1} << 30) != 0 || ::mkfifo((ws + "/fifo").c_str(), 0644) != 0)
    return 1;
  {
    std::ofstream three(ws + "/three", std::ios::binary);
    const std::string line = std::string(99, 'x') + "\n";
    for (int i = 0; i < 30000; ++i) three << line;
  }

  const std::string plan = R"([{"count": 1, "tool": "Read", "input": {"path": "sparse"}},
      {"count": 2000, "tool": "Read", "input": {"path": "fifo"}, "together": true},
      {"count": 300, "tool": "Read", "input": {"path": "three"}}])";
  const std::string peer = std::string(ZU_SOURCE_DIR) + "/bench/file_tools/call_peer.py";
  FILE* out = ::popen(("/usr/bin/python3 " + peer + " '" + plan + "'").c_str(), "r");
  if (out == nullptr) return 1;
  char line[256];
  if (std::fgets(line, sizeof line, out) == nullptr) return 1;
  const std::string port = std::string(zu::base::TrimSpace(line));

  const Sample rest = Now();
  zu::runner::Options opts;
  opts.endpoint = {"ws://127.0.0.1:" + port + "/ws", "bench", ""};
  opts.workspaceRoot = ws;
  opts.backupDir = ws + "-backups";
  auto runner = zu::runner::New(std::move(opts));
  if (!runner || !(*runner)->Start()) return 1;
  const char* names[] = {"Read of a 1 GiB sparse file", "2000 Reads of a FIFO, sent together",
                         "300 Reads of a 3 MB file, one after another"};
  std::printf("at rest: RSS %.1f MiB, threads %d\n", rest.rssMiB, rest.threads);
  std::fflush(stdout);
  for (const char* name : names) {
    if (std::fgets(line, sizeof line, out) == nullptr) return 1;
    long results = 0, ok = 0, largest = 0;
    double seconds = 0;
    if (std::sscanf(line, "done %ld %ld %ld %lf", &results, &ok, &largest, &seconds) != 4) return 1;
    ::usleep(300000);  // the last call's thread ends after its result is sent
    const Sample s = Now();
    std::printf(
        "%s: %ld answers (%ld ok) in %.2f s, largest output %ld bytes; RSS %.1f MiB, peak %.1f MiB, threads %d\n", name,
        results, ok, seconds, largest, s.rssMiB, s.peakMiB, s.threads);
    std::fflush(stdout);
  }
  if (std::getenv("ZU_LIMITS_MALLOC_STATS") != nullptr) ::malloc_stats();
  runner->reset();
  ::pclose(out);
  std::error_code ec;
  std::filesystem::remove_all(ws, ec);
  std::filesystem::remove_all(ws + "-backups", ec);
  return 0;
}
