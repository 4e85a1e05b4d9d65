#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "base/fs.h"
#include "base/strings.h"
#include "runner/tools/shell.h"

extern char** environ;

namespace zu::runner {
namespace {

constexpr std::array<std::string_view, 5> kHiddenPrefixes = {"ZU_", "DREL_", "VOST_", "ANTHROPIC_", "CLAUDE_CODE_"};

// The search-path lookup of a shell: the first executable regular file named `name` in
// $PATH; empty entries mean the current directory, as for the shell itself.
std::string LookPath(const std::string& name) {
  std::string path = base::Getenv("PATH");
  if (path.empty()) return "";
  for (const std::string& dir : base::Split(path, ":")) {
    std::string candidate = base::JoinPath(dir.empty() ? "." : dir, name);
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
  }
  return "";
}

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// posix_spawn attributes and file actions, destroyed on every way out.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
};

}  // namespace

ShellCommand NewShellCommand(const std::string& command) {
  ShellCommand cmd;
  cmd.path = LookPath("bash");
  if (cmd.path.empty()) cmd.path = "/bin/sh";
  cmd.argv = {cmd.path, "-c", command};
  return cmd;
}

std::vector<std::string> SanitizedBashEnv() {
  std::vector<std::string> out;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry(*e);
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    std::string upper(entry.substr(0, eq));
    for (char& c : upper) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    bool hidden = false;
    for (std::string_view p : kHiddenPrefixes) hidden = hidden || upper.starts_with(p);
    if (!hidden) out.emplace_back(entry);
  }
  return out;
}

ChildProcess::~ChildProcess() {
  CloseFd(outFd_);
  CloseFd(errFd_);
  // A child that was started but never waited for must not linger as a zombie.
  if (pid_ > 0) {
    std::lock_guard<std::mutex> lock(reapMu_);
    if (!reaped_) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      int status = 0;
      while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
    }
  }
}

base::Status ChildProcess::Start(const ShellCommand& cmd) {
  if (!cmd.dir.empty()) {
    struct stat st {};
    if (::stat(cmd.dir.c_str(), &st) != 0) return base::Fail(base::PathError("chdir", cmd.dir, errno));
    if (!S_ISDIR(st.st_mode)) return base::Fail(base::PathError("chdir", cmd.dir, ENOTDIR));
  }
  int outPipe[2] = {-1, -1};
  int errPipe[2] = {-1, -1};
  if (::pipe2(outPipe, O_CLOEXEC) != 0) return base::Fail(base::PathError("pipe", cmd.path, errno));
  if (::pipe2(errPipe, O_CLOEXEC) != 0) {
    int e = errno;
    CloseFd(outPipe[0]);
    CloseFd(outPipe[1]);
    return base::Fail(base::PathError("pipe", cmd.path, e));
  }

  SpawnSetup s;
  // Own process group, so the whole tree can be ended at once; signal dispositions and
  // mask reset, since the runner may ignore SIGPIPE and the command must not inherit that.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setflags(&s.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  posix_spawnattr_setpgroup(&s.attr, 0);
  posix_spawnattr_setsigdefault(&s.attr, &all);
  posix_spawnattr_setsigmask(&s.attr, &none);
  posix_spawn_file_actions_addopen(&s.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&s.actions, outPipe[1], 1);
  posix_spawn_file_actions_adddup2(&s.actions, errPipe[1], 2);
  // Whatever another part of the runner opened without close-on-exec stays out of the
  // command: sockets holding tokens, other calls' pipes (which would delay their EOF).
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  if (!cmd.dir.empty()) posix_spawn_file_actions_addchdir_np(&s.actions, cmd.dir.c_str());

  std::vector<char*> argv;
  for (const std::string& a : cmd.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : cmd.env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, cmd.path.c_str(), &s.actions, &s.attr, argv.data(), envp.data());
  CloseFd(outPipe[1]);
  CloseFd(errPipe[1]);
  if (rc != 0) {
    CloseFd(outPipe[0]);
    CloseFd(errPipe[0]);
    return base::Fail(base::PathError("fork/exec", cmd.path, rc));
  }
  pid_ = pid;
  outFd_ = outPipe[0];
  errFd_ = errPipe[0];
  return {};
}

int ChildProcess::Wait() {
  if (pid_ <= 0) return 0;
  // Wait for the exit without reaping, so the lock is never held while blocking and the
  // process id stays reserved (a zombie) until the reap below.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> lock(reapMu_);
  int status = 0;
  if (reaped_) return status;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) break;
  }
  reaped_ = true;
  return status;
}

void KillCommandTree(ChildProcess& process) {
  std::lock_guard<std::mutex> lock(process.reapMu_);
  if (process.pid_ <= 0 || process.reaped_) return;
  ::kill(-process.pid_, SIGKILL);
  ::kill(process.pid_, SIGKILL);
}

}  // namespace zu::runner
