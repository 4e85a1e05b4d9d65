// The connection's read path fed with arbitrary bytes as if the server had sent them: frame
// parsing, reassembly, limits, control frames and the close that a violation triggers.

#include <cstdint>
#include <memory>
#include <string>

#include "memory_transport.h"
#include "ws/buffered_reader.h"
#include "ws/conn.h"
#include "ws/frame.h"

using zu::ws::fuzzing::MemoryTransport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto transport = std::make_unique<MemoryTransport>(data, size);
  auto reader = std::make_unique<zu::ws::BufferedReader>(*transport);
  auto conn = std::make_shared<zu::ws::Conn>(zu::ws::Conn::Key{}, std::move(transport), std::move(reader), true);
  size_t total = 0;
  conn->OnMessage([&](const std::string& m) {
    if (m.size() > zu::ws::kMaxMessageSize) __builtin_trap();
    total += m.size();
  });
  conn->StartReadLoop();
  conn->Done().Wait();
  // Done promises the read thread has let go: the destructor runs here and joins it, so nothing
  // of this input is still running when the next one starts.
  if (conn.use_count() != 1) __builtin_trap();
  return 0;
}
