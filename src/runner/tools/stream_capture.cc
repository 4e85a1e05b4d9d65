#include "runner/tools/stream_capture.h"

#include <algorithm>

namespace zu::runner {

StreamCapture::StreamCapture(std::string stream, int64_t maxBufBytes, int64_t maxStreamBytes, ChunkCallback onChunk)
    : maxBufBytes_(maxBufBytes),
      maxStreamBytes_(maxStreamBytes),
      stream_(std::move(stream)),
      onChunk_(std::move(onChunk)) {}

void StreamCapture::Write(std::string_view chunk) {
  std::string_view piece;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (maxBufBytes_ <= 0) {
      buf_.append(chunk);
    } else if (static_cast<int64_t>(buf_.size()) < maxBufBytes_) {
      size_t room = static_cast<size_t>(maxBufBytes_) - buf_.size();
      buf_.append(chunk.substr(0, std::min(room, chunk.size())));
    }
    if (onChunk_ && !chunk.empty()) {
      if (maxStreamBytes_ <= 0) {
        piece = chunk;
      } else if (streamed_ < maxStreamBytes_) {
        size_t n = std::min(chunk.size(), static_cast<size_t>(maxStreamBytes_ - streamed_));
        piece = chunk.substr(0, n);
        streamed_ += static_cast<int64_t>(n);
      }
    }
  }
  if (piece.empty()) return;
  // The callback belongs to the runner; whatever it throws must not end the copying
  // thread (and with it the process), so a failed send only loses that chunk.
  try {
    onChunk_(stream_, std::string(piece));
  } catch (...) {
  }
}

std::string StreamCapture::Bytes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return buf_;
}

int64_t StreamCapture::Streamed() const {
  std::lock_guard<std::mutex> lock(mu_);
  return streamed_;
}

}  // namespace zu::runner
