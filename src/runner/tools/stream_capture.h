#pragma once
// Keeps a bounded copy of one output stream of a command and streams a bounded prefix of
// it live through the chunk callback.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "runner/tools/tool_io.h"

namespace zu::runner {

// Bytes kept and bytes streamed per stream of a Bash command: enough for any useful
// answer, and a command printing gigabytes cannot grow the runner.
inline constexpr int64_t kBashStreamLimit = 524288;

class StreamCapture {
 public:
  // Limits of 0 or less mean no limit. `onChunk` may be empty.
  StreamCapture(std::string stream, int64_t maxBufBytes, int64_t maxStreamBytes, ChunkCallback onChunk);

  // Takes one chunk the pipe delivered; always accepts all of it, so the command never
  // sees a write error. The callback runs outside the lock.
  void Write(std::string_view chunk);

  // The captured bytes so far.
  std::string Bytes() const;
  // Bytes handed to the callback so far.
  int64_t Streamed() const;

 private:
  mutable std::mutex mu_;
  std::string buf_;
  const int64_t maxBufBytes_;
  const int64_t maxStreamBytes_;
  int64_t streamed_ = 0;
  const std::string stream_;
  const ChunkCallback onChunk_;
};

}  // namespace zu::runner
