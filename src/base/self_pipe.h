#pragma once
// A pipe a signal handler (or any thread) writes one byte to, so that a thread waiting in
// poll wakes up. Writing is async-signal-safe; everything else happens on the waiting side.

#include "base/error.h"
#include "base/unique_fd.h"

namespace zu::base {

class SelfPipe {
 public:
  // Both ends non-blocking and close-on-exec: a handler never blocks on a full pipe, and
  // a child process never inherits either end.
  [[nodiscard]] static Result<SelfPipe> Create();

  // The end to poll for reading.
  int ReadFd() const { return read_.Get(); }
  // The end a signal handler writes to.
  int WriteFd() const { return write_.Get(); }
  // Writes `byte`; async-signal-safe, keeps errno, drops the byte when the pipe is full
  // (the reader is already due to wake).
  void Notify(char byte = 1) const;
  // Reads whatever is waiting (without blocking) and returns it.
  std::string Drain() const;

 private:
  SelfPipe(UniqueFd read, UniqueFd write) : read_(std::move(read)), write_(std::move(write)) {}
  UniqueFd read_;
  UniqueFd write_;
};

}  // namespace zu::base
