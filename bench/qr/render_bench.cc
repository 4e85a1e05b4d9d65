// Encode and draw the kind of link the sign-in command shows; goal: under 1 ms.

#include <benchmark/benchmark.h>

#include <string>

#include "qr/qrcode/qrcode.h"
#include "qr/render.h"

namespace {

// A 200-character https link, mostly lower-case: byte mode, version 10 at level M.
std::string Link() {
  std::string s = "https://auth.example.com/vantor/device/verify?user_code=WDJB-MJHT&client_id=zu-cli&state=";
  while (s.size() < 200) s += "q8z3k1x7m2";
  s.resize(200);
  return s;
}

void BmRenderLink(benchmark::State& state) {
  const std::string content = Link();
  for (auto _ : state) {
    auto drawing = zu::qr::Render(content);
    if (!drawing) state.SkipWithError(drawing.error().Text().c_str());
    benchmark::DoNotOptimize(drawing);
  }
}
BENCHMARK(BmRenderLink)->Unit(benchmark::kMicrosecond);

// The encoder alone: segmenting and version choice, then the eight masked symbols.
void BmEncodeLink(benchmark::State& state) {
  const std::string content = Link();
  for (auto _ : state) {
    auto code = zu::qr::qrcode::New(content, zu::qr::qrcode::RecoveryLevel::kM);
    if (!code) state.SkipWithError(code.error().Text().c_str());
    benchmark::DoNotOptimize(code->Bitmap());
  }
}
BENCHMARK(BmEncodeLink)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
