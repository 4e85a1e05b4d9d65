/*
 * Decodes frames from the buffered reader and encodes frames for the wire. ReadFrame judges the
 * header before it reads a payload; a violation comes back as a typed ReadError, which the read
 * loop answers with a close frame, while transport errors pass through unchanged. Both directions
 * share ApplyMask, since a second XOR with the same key restores the data.
 */
#include "ws/frame.h"

#include <algorithm>
#include <cstring>

#include "ws/buffered_reader.h"

namespace zu::ws {
namespace {

base::Error Violation(uint16_t code, std::string message) {
  std::string text = message;
  return base::Error::Typed(ReadError{code, std::move(message)}, std::move(text));
}

}  // namespace

void ApplyMask(char* data, size_t n, const uint8_t key[4], size_t offset) {
  uint8_t k[4];
  // Rotates the key so that k[0] belongs to the first byte: offset 3 gives key[3], key[0], key[1],
  // key[2].
  for (size_t i = 0; i < 4; ++i) k[i] = key[(offset + i) % 4];
  size_t i = 0;
  // Eight bytes at a time: the key repeated twice, so the XOR stays aligned to key[i % 4].
  uint64_t wide;
  uint8_t k8[8] = {k[0], k[1], k[2], k[3], k[0], k[1], k[2], k[3]};
  std::memcpy(&wide, k8, 8);
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    // memcpy because `data + i` need not be aligned for a uint64_t; key and data are loaded alike,
    // so the byte order of the machine does not matter.
    std::memcpy(&v, data + i, 8);
    v ^= wide;
    std::memcpy(data + i, &v, 8);
  }
  for (; i < n; ++i) data[i] = static_cast<char>(static_cast<uint8_t>(data[i]) ^ k[i % 4]);
}

base::Result<Frame> ReadFrame(BufferedReader& reader) {
  uint8_t head[2];
  if (auto st = reader.ReadFull(reinterpret_cast<char*>(head), 2); !st) return base::Fail(st.error());
  if ((head[0] & 0x70) != 0) return base::Fail(Violation(close_code::kProtocolError, "non-zero RSV bits"));
  Frame f;
  f.fin = (head[0] & 0x80) != 0;
  f.opcode = head[0] & 0x0F;
  const bool masked = (head[1] & 0x80) != 0;
  uint64_t length = head[1] & 0x7F;
  // 126 and 127 announce a big-endian length in the next 2 or 8 bytes: 0x01 0x00 gives 256.
  if (length == 126 || length == 127) {
    const size_t n = length == 126 ? 2 : 8;
    uint8_t ext[8];
    if (auto st = reader.ReadFull(reinterpret_cast<char*>(ext), n); !st) return base::Fail(st.error());
    length = 0;
    for (size_t i = 0; i < n; ++i) length = (length << 8) | ext[i];
  }
  // Bit 3 marks the control opcodes, 0x8 to 0xF, which may be neither fragmented nor longer than
  // 125 bytes.
  if ((f.opcode & 0x8) != 0) {
    if (!f.fin || length > kMaxControlPayload) {
      return base::Fail(Violation(close_code::kProtocolError, "invalid control frame"));
    }
  } else if (length > kMaxMessageSize) {
    return base::Fail(Violation(close_code::kMessageTooBig, "websocket message exceeds 4MB"));
  }
  uint8_t key[4] = {};
  if (masked) {
    if (auto st = reader.ReadFull(reinterpret_cast<char*>(key), 4); !st) return base::Fail(st.error());
  }
  // Grow with the bytes that actually arrive, never by the announced length alone.
  const size_t total = static_cast<size_t>(length);
  while (f.payload.size() < total) {
    const size_t have = f.payload.size();
    const size_t piece = std::min(kReadPieceSize, total - have);
    f.payload.resize(have + piece);
    if (auto st = reader.ReadFull(f.payload.data() + have, piece); !st) return base::Fail(st.error());
  }
  if (masked) ApplyMask(f.payload.data(), f.payload.size(), key);
  return f;
}

void AppendFrame(std::string& out, uint8_t opcode, std::string_view payload, const uint8_t* maskKey) {
  const uint8_t maskBit = maskKey != nullptr ? 0x80 : 0x00;
  const size_t n = payload.size();
  out.push_back(static_cast<char>(0x80 | (opcode & 0x0F)));
  // Picks the shortest length form: 125 fits the second byte, 126 to 65535 take two more bytes,
  // 65536 and up take eight.
  if (n <= 125) {
    out.push_back(static_cast<char>(maskBit | n));
  } else if (n <= 0xFFFF) {
    out.push_back(static_cast<char>(maskBit | 126));
    out.push_back(static_cast<char>(n >> 8));
    out.push_back(static_cast<char>(n & 0xFF));
  } else {
    out.push_back(static_cast<char>(maskBit | 127));
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((uint64_t{n} >> shift) & 0xFF));
  }
  if (maskKey == nullptr) {
    out.append(payload);
    return;
  }
  out.append(reinterpret_cast<const char*>(maskKey), 4);
  // `out` already holds the header, so masking must start where the payload does.
  const size_t at = out.size();
  out.append(payload);
  ApplyMask(out.data() + at, n, maskKey);
}

}  // namespace zu::ws
