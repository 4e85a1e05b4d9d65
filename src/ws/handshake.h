#pragma once
// The HTTP/1.1 upgrade: the request this client writes and the reading of the answer.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "ws/url.h"

namespace zu::ws {

class BufferedReader;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Longest status or header line accepted from the server; a longer one is an attack or a
// mistake, and reading it whole would let the server choose our memory use.
inline constexpr size_t kMaxResponseLine = 65536;
// Bytes of a refusal's body kept for the HandshakeError.
inline constexpr size_t kMaxRefusalBody = 4096;

// Sec-WebSocket-Key: 16 random bytes in standard Base64.
std::string NewHandshakeKey();
// The Sec-WebSocket-Accept value the server must send for `key`.
std::string ExpectedAccept(std::string_view key);

// The whole request; fails with "ws: invalid header containing CR or LF".
base::Result<std::string> BuildHandshakeRequest(const DialTarget& target, std::string_view key,
                                                const HeaderList& headers);

// Reads the answer up to the end of its header block. A 101 with the right
// Sec-WebSocket-Accept succeeds; any other status gives a HandshakeError.
base::Status ReadHandshakeResponse(BufferedReader& reader, std::string_view key);

}  // namespace zu::ws
