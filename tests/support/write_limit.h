#pragma once
// Runs a piece of code in a child process whose files may not grow past `limit` bytes, so a
// write fails with EFBIG part-way through, as on a full disk. Returns what the code
// returned, or false when the child died.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <functional>

namespace zu::testing {

inline bool WithFileSizeLimit(size_t limit, const std::function<bool()>& fn) {
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails instead of killing the child
    rlimit lim{limit, limit};
    setrlimit(RLIMIT_FSIZE, &lim);
    _exit(fn() ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace zu::testing
