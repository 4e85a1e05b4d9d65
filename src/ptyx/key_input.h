#pragma once
// Key input that another thread can stop waiting for: a reader blocked on the user's
// keyboard is woken when its consumer is done, instead of swallowing the next keys.
// key_input_posix.cc: poll(2) on the input and a self-pipe.

#include <cstddef>
#include <optional>
#include <span>

#include "base/self_pipe.h"

namespace zu::ptyx {

class KeyInput {
 public:
  // Reads `fd` (kept by the caller; negative: no input). Without a self-pipe the reader
  // cannot be stopped (see Stoppable).
  explicit KeyInput(int fd);

  // Waits for key bytes. The count read (at least 1); 0 at the end of input or on a read
  // error; nullopt once Stop was called.
  std::optional<size_t> Read(std::span<char> buf) const;
  // Wakes a Read in progress and every later one. Any thread.
  void Stop() const;
  // Whether Stop can reach a blocked Read.
  bool Stoppable() const { return wake_.has_value(); }

 private:
  int fd_;
  std::optional<base::SelfPipe> wake_;
};

}  // namespace zu::ptyx
