#pragma once
// Starting a command line in a shell as its own process group, with a clean environment,
// empty standard input and piped output, and ending its whole process tree.

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"

namespace zu::runner {

// A prepared, not yet started command: the shell's path and its argument list.
struct ShellCommand {
  std::string path;
  std::vector<std::string> argv;  // argv[0] included
  std::string dir;                // working directory; "" keeps the runner's
  std::vector<std::string> env;   // "NAME=value" entries
};

// `bash` from the search path, else /bin/sh, with "-c" and `command` as one argument. The
// search runs on every call; nothing is cached.
ShellCommand NewShellCommand(const std::string& command);

// The runner's environment without the variables whose upper-cased name begins with
// "ZU_", "DREL_", "VOST_", "ANTHROPIC_" or "CLAUDE_CODE_" (the client's and the agent's
// secrets); entries without "=" are dropped, the rest kept in order.
std::vector<std::string> SanitizedBashEnv();

// A started command. Owns the child until it is reaped, and the read ends of its pipes.
class ChildProcess {
 public:
  ChildProcess() = default;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  // Checks the working directory, then starts the command in a new process group with
  // standard input from /dev/null and standard output and error on two pipes. No other
  // descriptor of the runner reaches the child. Errors carry base::SysErrno.
  base::Status Start(const ShellCommand& cmd);

  int StdoutFd() const { return outFd_; }
  int StderrFd() const { return errFd_; }
  pid_t Pid() const { return pid_; }

  // Blocks until the child exits, then reaps it; returns the raw wait status. Once only.
  int Wait();

 private:
  friend void KillCommandTree(ChildProcess& process);
  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  // Guards `reaped_` so a kill can never reach a process id the kernel has handed on.
  std::mutex reapMu_;
  bool reaped_ = false;
};

// Ends a started command and all its descendants in its process group: SIGKILL to the
// group, then to the child. Does nothing when it was never started or is already reaped.
void KillCommandTree(ChildProcess& process);

}  // namespace zu::runner
