// Receiving 64 KiB text frames from a loopback server into a message handler.

#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <semaphore>
#include <thread>

#include "support/raw_server.h"
#include "ws/conn.h"

namespace {

using zu::testsupport::RawServer;

// Two semaphores pass control around: the timed loop asks a server thread for one prebuilt batch,
// and the message handler wakes the loop once the whole batch has arrived. Only one batch is
// therefore in flight at a time. Each iteration times sending as well as receiving.
constexpr size_t kFrameSize = 64 * 1024;
constexpr int kBatch = 256;  // 16 MiB of payload per iteration

void BmReceiveTextFrames64KiB(benchmark::State& state) {
  RawServer srv;
  // Dialling needs its own thread, since the handshake completes only once AcceptUpgrade below
  // answers it.
  auto dial =
      std::async(std::launch::async, [&] { return zu::ws::Conn::Dial(srv.Url("/ws"), {}, std::chrono::seconds(5)); });
  if (srv.AcceptUpgrade().empty()) {
    state.SkipWithError("no upgrade");
    return;
  }
  auto conn = dial.get();
  if (!conn) {
    state.SkipWithError(conn.error().Text().c_str());
    return;
  }

  std::string batch;
  const std::string payload(kFrameSize, 'x');
  for (int i = 0; i < kBatch; ++i) batch += RawServer::Frame(0x81, payload);

  std::counting_semaphore<> sendBatch(0);
  std::binary_semaphore batchReceived(0);
  std::atomic<bool> stop{false};
  std::atomic<int> messages{0};
  std::atomic<size_t> bytes{0};
  (*conn)->OnMessage([&](const std::string& m) {
    bytes.fetch_add(m.size(), std::memory_order_relaxed);
    // fetch_add returns the old count, so the 256th message sees 255 and releases, as does the
    // 512th with 511.
    if (messages.fetch_add(1, std::memory_order_relaxed) % kBatch == kBatch - 1) batchReceived.release();
  });
  (*conn)->StartReadLoop();
  std::thread server([&] {
    while (true) {
      sendBatch.acquire();
      if (stop) return;
      srv.Send(batch);
    }
  });

  for (auto _ : state) {
    sendBatch.release();
    batchReceived.acquire();
  }
  // Set before the release, so the woken thread returns instead of sending another batch.
  stop = true;
  sendBatch.release();
  server.join();
  state.SetBytesProcessed(static_cast<int64_t>(bytes.load()));
  (void)(*conn)->Close(1000, "");
}
BENCHMARK(BmReceiveTextFrames64KiB)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
