// The terminal pass-through against the fake gateway on loopback: how long a key takes to
// reach the gateway, how long remote output takes to reach the terminal, and whether a
// large output stream arrives whole without the client's memory growing with it.
//
// Run: build-dir/bench/client/client_tty_bench (results are in the counters).

#include <benchmark/benchmark.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/timefmt.h"
#include "client/tty/tty.h"
#include "tests/client/common/gateway_control.h"
#include "tests/client/common/pty_pair.h"

namespace {

using namespace std::chrono_literals;
using zu::client::testing::GatewayControl;
using zu::client::testing::PtyPair;

double NowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Peak resident set of this process so far, in KiB.
long PeakRssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Reads exactly `n` bytes from `fd`; false when the stream ends or 10 s pass without data.
bool ReadExactly(int fd, char* buf, size_t n) {
  while (n > 0) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 10000) <= 0) return false;
    ssize_t got = ::read(fd, buf, n);
    if (got <= 0) return false;
    buf += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

// One terminal client running on a pseudo-terminal against one gateway session.
class Session {
 public:
  explicit Session(GatewayControl& gw) : gw_(gw), pty_(80, 24) {
    zu::base::Json tokens = gw_.NewSession("tty");
    sid_ = tokens["session_id"].get<std::string>();
    zu::client::TtyOptions o;
    o.gatewayUrl = tokens["ws_url"].get<std::string>();
    o.sessionId = sid_;
    o.token = tokens["client_jwt"].get<std::string>();
    o.input = o.output = o.stdinFd = pty_.Slave();
    client_ = zu::client::NewTtyClient(o);
    runner_ = std::thread([c = client_] { (void)c->Run(); });
    gw_.WaitReceived(sid_, "pty_resize", 1);
  }
  ~Session() {
    pty_.Type("\x1d");
    runner_.join();
  }
  const std::string& Sid() const { return sid_; }
  const PtyPair& Pty() const { return pty_; }

 private:
  GatewayControl& gw_;
  PtyPair pty_;
  std::string sid_;
  std::shared_ptr<zu::client::TtyClient> client_;
  std::thread runner_;
};

constexpr int kSamples = 200;

// Median, 90th percentile and maximum of `samples` (seconds), in microseconds.
void ReportLatency(benchmark::State& state, const std::string& name, std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  state.counters[name + "_median_us"] = samples[samples.size() / 2] * 1e6;
  state.counters[name + "_p90_us"] = samples[samples.size() * 9 / 10] * 1e6;
  state.counters[name + "_max_us"] = samples.back() * 1e6;
}

// Takes kSamples measurements (seconds each, nullopt when the exchange failed) and reports
// their median, 90th percentile and maximum in microseconds.
template <class Measure>
void SampleLatency(benchmark::State& state, const char* name, Measure measureOnce) {
  std::vector<double> samples;
  for (auto _ : state) {
    samples.clear();
    for (int i = 0; i < kSamples; ++i) {
      std::optional<double> s = measureOnce(i);
      if (!s) {
        state.SkipWithError((std::string(name) + ": an exchange failed").c_str());
        return;
      }
      samples.push_back(*s);
    }
  }
  ReportLatency(state, name, std::move(samples));
}

// A "pty_output" from the moment the gateway built it until its byte is readable on the
// terminal.
void BmOutputToTerminal(benchmark::State& state) {
  GatewayControl gw;
  Session s(gw);
  SampleLatency(state, "output_to_terminal", [&](int) -> std::optional<double> {
    // The terminal side is watched from its own thread: the push's HTTP answer comes after
    // the envelope left and would delay a reading taken after it.
    auto arrival = std::async(std::launch::async, [&]() -> std::optional<double> {
      char c = 0;
      if (!ReadExactly(s.Pty().Master(), &c, 1)) return std::nullopt;
      return NowSeconds();
    });
    zu::base::Json env = gw.PushEnvelope(s.Sid(), "pty_output", {{"data", "o"}});
    std::optional<double> t1 = arrival.get();
    if (env.is_null() || !t1) return std::nullopt;
    auto sent = zu::base::ParseRfc3339(env["timestamp"].get<std::string>());
    if (!sent) return std::nullopt;
    return *t1 - std::chrono::duration<double>(sent->time_since_epoch()).count();
  });
}
BENCHMARK(BmOutputToTerminal)->Iterations(1)->Unit(benchmark::kMillisecond);

// Keys typed one at a time, each echoed by the gateway as "pty_output" and read back from
// the terminal before the next is typed: the gateway stamps each key's arrival on the same
// wall clock, which splits the round trip into key -> gateway and gateway -> terminal. The
// gateway is asked for its stamps only at the end, so no question races a key. (Pauses
// between keys would measure this busy machine's wake-up latency instead.)
void BmKeyEcho(benchmark::State& state) {
  GatewayControl gw;
  gw.Config({{"auto_pty_echo", true}});
  Session s(gw);
  std::vector<double> typedAt, backAt;
  for (auto _ : state) {
    typedAt.clear();
    backAt.clear();
    for (int i = 0; i < kSamples; ++i) {
      typedAt.push_back(NowSeconds());
      s.Pty().Type("e");
      char c = 0;
      if (!ReadExactly(s.Pty().Master(), &c, 1)) {
        state.SkipWithError("echo did not arrive");
        return;
      }
      backAt.push_back(NowSeconds());
    }
  }
  auto records = gw.WaitReceivedRecords(s.Sid(), "pty_input", kSamples);
  if (records.size() != static_cast<size_t>(kSamples)) {
    state.SkipWithError("keys were merged or lost on the way");
    return;
  }
  std::vector<double> toGateway, toTerminal, roundTrip;
  for (size_t i = 0; i < records.size(); ++i) {
    double stamp = records[i]["time"].get<double>();
    toGateway.push_back(stamp - typedAt[i]);
    toTerminal.push_back(backAt[i] - stamp);
    roundTrip.push_back(backAt[i] - typedAt[i]);
  }
  ReportLatency(state, "key_to_gateway", toGateway);
  ReportLatency(state, "gateway_to_terminal", toTerminal);
  ReportLatency(state, "round_trip", roundTrip);
}
BENCHMARK(BmKeyEcho)->Iterations(1)->Unit(benchmark::kMillisecond);

// 100 MiB of "pty_output" in 256 KiB messages, checked byte by byte on the terminal side.
constexpr size_t kStreamBytes = 100u << 20;
constexpr size_t kChunk = 256u << 10;

char ExpectedByte(size_t offset) {
  size_t chunk = offset / kChunk, pos = offset % kChunk;
  return pos % 81 == 80 ? '\n' : static_cast<char>('a' + (chunk + pos) % 26);
}

void BmOutputStream100MiB(benchmark::State& state) {
  GatewayControl gw;
  Session s(gw);
  for (auto _ : state) {
    long rssBefore = PeakRssKiB();
    std::atomic<size_t> received{0};
    std::atomic<bool> intact{true};
    std::thread reader([&] {
      std::vector<char> buf(64 << 10);
      size_t off = 0;
      while (off < kStreamBytes) {
        size_t want = std::min(buf.size(), kStreamBytes - off);
        pollfd p{s.Pty().Master(), POLLIN, 0};
        if (::poll(&p, 1, 10000) <= 0) break;
        ssize_t n = ::read(s.Pty().Master(), buf.data(), want);
        if (n <= 0) break;
        for (ssize_t i = 0; i < n; ++i) {
          if (buf[static_cast<size_t>(i)] != ExpectedByte(off + static_cast<size_t>(i))) intact = false;
        }
        off += static_cast<size_t>(n);
        received = off;
      }
    });
    auto t0 = std::chrono::steady_clock::now();
    std::string chunk(kChunk, '\0');
    for (size_t c = 0; c < kStreamBytes / kChunk; ++c) {
      for (size_t i = 0; i < kChunk; ++i) chunk[i] = ExpectedByte(c * kChunk + i);
      if (!gw.Push(s.Sid(), "pty_output", {{"data", chunk}})) break;
    }
    reader.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    long rssAfter = PeakRssKiB();
    if (received != kStreamBytes || !intact) {
      state.SkipWithError("stream lost or changed bytes");
      return;
    }
    state.counters["MiB_per_s"] = static_cast<double>(kStreamBytes) / (1 << 20) / secs;
    state.counters["peak_rss_before_KiB"] = static_cast<double>(rssBefore);
    state.counters["peak_rss_after_KiB"] = static_cast<double>(rssAfter);
    state.counters["peak_rss_growth_KiB"] = static_cast<double>(rssAfter - rssBefore);
  }
}
BENCHMARK(BmOutputStream100MiB)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
