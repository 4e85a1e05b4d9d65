#pragma once
// Starting a program as the root of a process tree of its own, with empty standard input
// and its standard output and error on pipes; reading that output, waiting for its exit
// and ending the whole tree. One implementation per platform.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"

namespace zu::runner {

// A prepared, not yet started program.
struct ProcessSpec {
  std::string path;               // the executable
  std::vector<std::string> argv;  // argv[0] included
  std::string dir;                // working directory; "" keeps the runner's
  std::vector<std::string> env;   // "NAME=value" entries, the whole environment
};

// The runner's own environment, as "NAME=value" entries in order.
std::vector<std::string> ProcessEnvironment();

enum class OutputStream { kStdout, kStderr };

// A started program. Owns it until it is reaped (a child never waited for is killed and
// reaped when this is destroyed) and the reading ends of its output.
class ChildProcess {
 public:
  ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Checks the working directory, then starts the program with standard input empty and
  // standard output and error on two pipes. No other descriptor of the runner reaches it.
  // Errors carry base::SysErrno ("chdir DIR: no such file or directory").
  base::Status Start(const ProcessSpec& spec);

  // As Start, but the program is started by a sandbox that stays up for the whole session,
  // through its control socket `hostControl`; waiting for it and ending its tree then go
  // through the sandbox as well, and the exit code is the one a local start would report.
  base::Status StartInHost(const ProcessSpec& spec, int hostControl);

  // Reads the next bytes the program wrote on `stream` into `buf`; 0 once every writer has
  // closed it (or on a read error). One reader per stream.
  size_t ReadOutput(OutputStream stream, char* buf, size_t size);

  // Blocks until the program exits, then reaps it. Returns its exit code, or -1 when it did
  // not exit by itself (ended by a signal). Once only.
  int Wait();

 private:
  friend void KillCommandTree(ChildProcess& process);
  struct State;
  std::unique_ptr<State> state_;
};

// Ends a started program and every process it started. Does nothing when it was never
// started or is already reaped; safe beside a Wait on another thread.
void KillCommandTree(ChildProcess& process);

}  // namespace zu::runner
