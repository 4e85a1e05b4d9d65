#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "base/fs.h"
#include "base/unique_fd.h"
#include "runner/tools/process.h"
#include "runner/tools/sandbox_host_posix.h"
#include "runner/tools/spawn_setup_posix.h"

extern char** environ;

namespace zu::runner {
namespace {

// A pipe whose ends close themselves; both are close-on-exec, the child gets its end by dup2.
base::Status MakePipe(base::UniqueFd& readEnd, base::UniqueFd& writeEnd, const std::string& path) {
  int fds[2] = {-1, -1};
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::Fail(base::PathError("pipe", path, errno));
  readEnd.Reset(fds[0]);
  writeEnd.Reset(fds[1]);
  return {};
}

// The exit code a result reports: the status of a normal exit; -1 for a process ended by a
// signal, as no exit status exists then.
int ExitCode(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  return -1;
}

// The working directory checked first, so a missing one is reported as such.
base::Status CheckDir(const std::string& dir) {
  if (dir.empty()) return {};
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return base::Fail(base::PathError("chdir", dir, errno));
  if (!S_ISDIR(st.st_mode)) return base::Fail(base::PathError("chdir", dir, ENOTDIR));
  return {};
}

}  // namespace

struct ChildProcess::State {
  pid_t pid = -1;
  // Set when a sandbox's host started the program: the program's link to it.
  base::UniqueFd link;
  base::UniqueFd out;
  base::UniqueFd err;
  // Guards `reaped` so a kill can never reach a process id the kernel has handed on.
  std::mutex reapMu;
  bool reaped = false;
};

std::vector<std::string> ProcessEnvironment() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

ChildProcess::ChildProcess() : state_(std::make_unique<State>()) {}

ChildProcess::~ChildProcess() {
  State& s = *state_;
  s.out.Reset();
  s.err.Reset();
  // The host ends whatever is left of the tree once the link closes.
  s.link.Reset();
  // A child that was started but never waited for must not linger as a zombie.
  if (s.pid > 0) {
    std::lock_guard<std::mutex> lock(s.reapMu);
    if (!s.reaped) {
      ::kill(-s.pid, SIGKILL);
      ::kill(s.pid, SIGKILL);
      int status = 0;
      while (::waitpid(s.pid, &status, 0) < 0 && errno == EINTR) {
      }
      s.reaped = true;
    }
  }
}

base::Status ChildProcess::Start(const ProcessSpec& spec) {
  if (auto st = CheckDir(spec.dir); !st) return st;
  base::UniqueFd outRead, outWrite, errRead, errWrite;
  if (auto st = MakePipe(outRead, outWrite, spec.path); !st) return st;
  if (auto st = MakePipe(errRead, errWrite, spec.path); !st) return st;

  // Own process group, so the whole tree can be ended at once.
  SpawnSetup s(SpawnSetup::Detach::kOwnGroup);
  posix_spawn_file_actions_adddup2(&s.actions, outWrite.Get(), 1);
  posix_spawn_file_actions_adddup2(&s.actions, errWrite.Get(), 2);
  // Whatever another part of the runner opened without close-on-exec stays out of the
  // command: sockets holding tokens, other calls' pipes (which would delay their EOF).
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  if (!spec.dir.empty()) posix_spawn_file_actions_addchdir_np(&s.actions, spec.dir.c_str());

  std::vector<char*> argv = SpawnStrings(spec.argv);
  std::vector<char*> envp = SpawnStrings(spec.env);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, spec.path.c_str(), &s.actions, &s.attr, argv.data(), envp.data());
  // Only the child may hold the writing ends, or reading would never see the end.
  outWrite.Reset();
  errWrite.Reset();
  if (rc != 0) return base::Fail(base::PathError("fork/exec", spec.path, rc));
  state_->pid = pid;
  state_->out = std::move(outRead);
  state_->err = std::move(errRead);
  return {};
}

base::Status ChildProcess::StartInHost(const ProcessSpec& spec, int hostControl) {
  if (auto st = CheckDir(spec.dir); !st) return st;
  base::UniqueFd outRead, outWrite, errRead, errWrite;
  if (auto st = MakePipe(outRead, outWrite, spec.path); !st) return st;
  if (auto st = MakePipe(errRead, errWrite, spec.path); !st) return st;
  base::UniqueFd link;
  auto sent = SendCommandToHost(hostControl, spec, outWrite.Get(), errWrite.Get(), link);
  // Only the program may hold the writing ends, or reading would never see the end.
  outWrite.Reset();
  errWrite.Reset();
  if (!sent) return sent;
  state_->link = std::move(link);
  state_->out = std::move(outRead);
  state_->err = std::move(errRead);
  return {};
}

size_t ChildProcess::ReadOutput(OutputStream stream, char* buf, size_t size) {
  const int fd = stream == OutputStream::kStdout ? state_->out.Get() : state_->err.Get();
  while (true) {
    ssize_t n = ::read(fd, buf, size);
    if (n < 0 && errno == EINTR) continue;
    return n < 0 ? 0 : static_cast<size_t>(n);
  }
}

int ChildProcess::Wait() {
  State& s = *state_;
  if (s.link) {
    // No status means the host went down, and the sandbox with everything in it.
    const int status = ReadHostWaitStatus(s.link.Get()).value_or(SIGKILL);
    std::lock_guard<std::mutex> lock(s.reapMu);
    s.reaped = true;
    return ExitCode(status);
  }
  if (s.pid <= 0) return 0;
  // Wait for the exit without reaping, so the lock is never held while blocking and the
  // process id stays reserved (a zombie) until the reap below.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(s.pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> lock(s.reapMu);
  int status = 0;
  if (s.reaped) return ExitCode(status);
  while (::waitpid(s.pid, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  s.reaped = true;
  return ExitCode(status);
}

void KillCommandTree(ChildProcess& process) {
  ChildProcess::State& s = *process.state_;
  std::lock_guard<std::mutex> lock(s.reapMu);
  if (s.reaped) return;
  if (s.link) {
    AskHostToKill(s.link.Get());
    return;
  }
  if (s.pid <= 0) return;
  ::kill(-s.pid, SIGKILL);
  ::kill(s.pid, SIGKILL);
}

}  // namespace zu::runner
