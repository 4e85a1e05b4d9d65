#pragma once
// Reading a large file on a thread of its own, a bounded number of pieces ahead of the
// caller, so that the reading (the disk, or the kernel's copying) and the caller's work on
// each piece (hashing) overlap instead of taking turns.

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"

namespace zu::runner {

class ReadAhead {
 public:
  // Starts reading the open file `fd` from where it stands; `path` names it in errors.
  ReadAhead(int fd, std::string path);
  // Stops the reading thread and waits for it: it is never left behind.
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The next piece in order, empty at the end of the file. The view is valid until the next
  // call. Errors are "read PATH: reason".
  base::Result<std::string_view> Next();

 private:
  // Four pieces of a MiB: enough to keep both threads busy, a fixed 4 MiB whatever the file.
  static constexpr size_t kSlots = 4;
  static constexpr size_t kSlotBytes = size_t{1} << 20;

  struct Slot {
    std::vector<char> data;
    size_t length = 0;
    bool full = false;  // read and not yet handed back; length 0 marks the end
  };

  void Produce();

  const int fd_;
  const std::string path_;
  std::mutex mu_;  // guards the slots' `full` and `length`, `stop_`, `error_`
  std::condition_variable cv_;
  Slot slots_[kSlots];
  bool stop_ = false;
  std::optional<base::Error> error_;
  size_t next_ = 0;       // the caller's: the slot Next hands out next
  bool holding_ = false;  // the caller's: it still holds the slot before `next_`
  std::thread thread_;    // last, so it starts once everything it uses is in place
};

}  // namespace zu::runner
