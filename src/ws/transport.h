#pragma once
// The byte stream under a WebSocket connection: plain TCP or TLS. Reads and writes wait
// at most until their deadline; Close may be called from any thread and wakes them.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "base/error.h"

namespace zu::ws {

using Clock = std::chrono::steady_clock;
// No value: wait as long as it takes.
using Deadline = std::optional<Clock::time_point>;

extern const base::Sentinel kEof;               // "EOF": the peer ended the stream
extern const base::Sentinel kTimeout;           // "i/o timeout"
extern const base::Sentinel kClosedConnection;  // "use of closed network connection"

class Transport {
 public:
  virtual ~Transport() = default;
  // Reads between 1 and `n` bytes; the end of the stream is kEof.
  virtual base::Result<size_t> Read(char* buf, size_t n, Deadline deadline) = 0;
  // Writes all of `data` or fails.
  virtual base::Status Write(std::string_view data, Deadline deadline) = 0;
  // Stops the stream both ways and wakes blocked readers and writers; the descriptor itself
  // is released by the destructor, so a thread still inside Read never sees it reused.
  // A second call fails with kClosedConnection.
  virtual base::Status Close() = 0;
};

}  // namespace zu::ws
