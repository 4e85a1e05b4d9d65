#include "runner/tools/read_ahead.h"

#include <cstring>
#include <span>
#include <utility>

#include "base/fd_io.h"
#include "runner/tools/file_pieces.h"

namespace zu::runner {

ReadAhead::ReadAhead(int fd, std::string path) : fd_(fd), path_(std::move(path)), thread_([this] { Produce(); }) {}

ReadAhead::~ReadAhead() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
}

void ReadAhead::Produce() {
  for (size_t k = 0;; ++k) {
    Slot& slot = slots_[k % kSlots];
    {
      std::unique_lock lock(mu_);
      cv_.wait(lock, [&] { return stop_ || !slot.full; });
      if (stop_) return;
    }
    // The slot is empty, so the caller does not look at it until it is marked full.
    if (slot.data.empty()) slot.data.resize(kSlotBytes);
    // A hole of a sparse file is handed out as zeros: read, it would have the kernel zero page
    // after page of its cache.
    size_t length = base::SkipHole(fd_, kSlotBytes);
    std::optional<base::Error> failed;
    if (length > 0) std::memset(slot.data.data(), 0, length);
    while (length < kSlotBytes) {
      auto got = base::ReadSome(fd_, std::span<char>(slot.data.data() + length, kSlotBytes - length));
      if (!got) {
        failed = ReadFailure(got.error(), path_);
        break;
      }
      if (*got == 0) break;
      length += *got;
    }
    const bool last = failed.has_value() || length == 0;
    {
      std::lock_guard lock(mu_);
      if (failed) {
        error_ = std::move(failed);
      } else {
        slot.length = length;
        slot.full = true;
      }
    }
    cv_.notify_all();
    // A short piece is the last one; the end is marked by an empty one after it.
    if (last) return;
  }
}

base::Result<std::string_view> ReadAhead::Next() {
  std::unique_lock lock(mu_);
  if (holding_) {
    slots_[(next_ - 1) % kSlots].full = false;
    holding_ = false;
    cv_.notify_all();
  }
  Slot& slot = slots_[next_ % kSlots];
  cv_.wait(lock, [&] { return slot.full || error_.has_value(); });
  if (!slot.full) return base::Fail(*error_);
  ++next_;
  holding_ = true;
  return std::string_view(slot.data.data(), slot.length);
}

}  // namespace zu::runner
