// The server's answer to the upgrade request, read from arbitrary bytes: status line, header
// lines of any length, refusals with bodies. Nothing may crash, and an answer is accepted
// only when it really carries the accept value our key asks for.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "memory_transport.h"
#include "ws/buffered_reader.h"
#include "ws/handshake.h"

namespace {

// The example key of RFC 6455, so seeds can be written by hand.
constexpr std::string_view kKey = "dGhlIHNhbXBsZSBub25jZQ==";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zu::ws::fuzzing::MemoryTransport transport(data, size);
  zu::ws::BufferedReader reader(transport);
  const auto status = zu::ws::ReadHandshakeResponse(reader, kKey);
  if (status) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    if (input.find(zu::ws::ExpectedAccept(kKey)) == std::string_view::npos ||
        input.find("101") == std::string_view::npos) {
      std::fprintf(stderr, "accepted an answer without a 101 and the accept value\n");
      std::abort();
    }
  }
  return 0;
}
