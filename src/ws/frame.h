#pragma once
// RFC 6455 base framing: reading one frame from the server's byte stream, building one
// frame for the wire.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zu::ws {

class BufferedReader;

namespace opcode {
inline constexpr uint8_t kContinuation = 0x0;
inline constexpr uint8_t kText = 0x1;
inline constexpr uint8_t kBinary = 0x2;
inline constexpr uint8_t kClose = 0x8;
inline constexpr uint8_t kPing = 0x9;
inline constexpr uint8_t kPong = 0xA;
}  // namespace opcode

namespace close_code {
inline constexpr uint16_t kNormal = 1000;
inline constexpr uint16_t kGoingAway = 1001;
inline constexpr uint16_t kProtocolError = 1002;
// Never sent: what a received close frame without a code is reported as (RFC 6455 7.4.1).
inline constexpr uint16_t kNoStatus = 1005;
inline constexpr uint16_t kMessageTooBig = 1009;
}  // namespace close_code

// Largest data frame and largest reassembled message accepted (4 MiB).
inline constexpr uint64_t kMaxMessageSize = 4194304;
// Largest piece a payload is read in: a frame that announces a large length costs memory
// only as its bytes arrive.
inline constexpr size_t kReadPieceSize = 65536;
inline constexpr size_t kMaxControlPayload = 125;

// A protocol violation found while reading: the typed part of the reader's error; the
// read loop closes with `code` and `message`.
struct ReadError {
  uint16_t code = 0;
  std::string message;
};

struct Frame {
  bool fin = false;
  uint8_t opcode = 0;
  std::string payload;  // unmasked
};

// Reads one frame. Transport errors are returned as they are; violations carry a ReadError.
base::Result<Frame> ReadFrame(BufferedReader& reader);

// Appends one whole frame (FIN set). With `maskKey` the payload is masked with it and the
// MASK bit set; without, the frame goes out unmasked.
void AppendFrame(std::string& out, uint8_t opcode, std::string_view payload, const uint8_t* maskKey);

// XORs `data` with the key, starting at key position `offset`.
void ApplyMask(char* data, size_t n, const uint8_t key[4], size_t offset = 0);

}  // namespace zu::ws
