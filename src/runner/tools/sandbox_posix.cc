#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "base/env.h"
#include "base/fs.h"
#include "base/strings.h"
#include "base/unique_fd.h"
#include "runner/security/fs_probe.h"
#include "runner/security/path_rules.h"
#include "runner/tools/sandbox.h"
#include "runner/tools/sandbox_host_posix.h"
#include "runner/tools/shell.h"
#include "runner/tools/spawn_setup_posix.h"

namespace zu::runner {
namespace {

// A start that hangs (a stuck mount, an overloaded machine) must not hold up the runner.
constexpr std::chrono::seconds kStartTimeout{10};
constexpr size_t kStderrLimit = 4096;
// bubblewrap runs the host through this descriptor of the runner's own executable, which
// need not be visible by its path inside (a build under /tmp, a binary replaced since).
constexpr int kHostExeFd = 4;
// Descriptors handed on are first moved at least this high, so that placing one at its
// number cannot overwrite another still to be placed.
constexpr int kFirstLiftedFd = 10;

// The namespaces and the base file system every confined command gets.
// Capabilities are dropped because bubblewrap started by root keeps them otherwise, and with
// them the command could simply mount the file system read-write again. --new-session keeps
// the commands off the user's terminal (no injected keystrokes). In their own PID namespace
// they see nothing of the runner, and when bubblewrap ends (with zu: --die-with-parent) its
// init goes with it and the kernel ends everything left in the namespace.
std::vector<std::string> BaseArgs(const std::string& tool, bool network) {
  std::vector<std::string> a = {tool,
                                "--unshare-pid",
                                "--die-with-parent",
                                "--new-session",
                                "--cap-drop",
                                "ALL",
                                "--ro-bind",
                                "/",
                                "/",
                                "--dev",
                                "/dev",
                                "--proc",
                                "/proc",
                                "--tmpfs",
                                "/tmp"};
  if (!network) a.emplace_back("--unshare-net");
  return a;
}

void Append(std::vector<std::string>& to, std::initializer_list<std::string_view> args) {
  for (std::string_view s : args) to.emplace_back(s);
}

std::string FirstLine(std::string_view text) {
  text = base::TrimSpace(text);
  return std::string(text.substr(0, text.find('\n')));
}

// What git runs or obeys at the user's next command, outside any sandbox: the hooks, the
// configuration (core.fsmonitor, core.sshCommand, aliases) and the attributes. Each becomes
// a read-only mount point, and .git and .git/info become mount points of their own, so that
// no command can replace them by moving the folder around them aside and making it anew.
// A missing hooks folder is made first (git makes it itself): left missing, a command could
// make it and fill it.
void AppendGitMounts(std::vector<std::string>& a, const std::string& root) {
  const std::string git = JoinComponent(root, ".git");
  struct stat st {};
  if (::lstat(git.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
  Append(a, {"--bind", git, git});
  const std::string hooks = JoinComponent(git, "hooks");
  if (::mkdir(hooks.c_str(), 0755) != 0 && errno != EEXIST) return;
  const std::string info = JoinComponent(git, "info");
  if (::lstat(info.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Append(a, {"--bind", info, info});
  for (const std::string& place : {hooks, JoinComponent(git, "config"), JoinComponent(info, "attributes")}) {
    // Only what is there and no link: a link would carry the mount somewhere else.
    if (::lstat(place.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) Append(a, {"--ro-bind", place, place});
  }
}

// Where the commands may write and what they must not see, as bubblewrap arguments: the
// emptied runtime folders, the extras, the workspace and its git controls, then the hidden places, so that a credential
// inside a writable place (or inside the workspace) is still covered. Computed from what exists now, so the same list
// tells later whether a running sandbox still fits.
std::vector<std::string> MountArgs(const SandboxSettings& settings, const PathGuard& guard) {
  std::vector<std::string> a;
  // The runtime folders hold the user's doors out: the session bus (which starts anything
  // outside), the ssh and gpg agents, the container engine's socket. Emptied first, so that a
  // workspace or a writable place below /run comes back by the binds after. The resolver's
  // file is often there too and stays readable.
  Append(a, {"--tmpfs", "/run"});
  if (std::string runtime = base::Getenv("XDG_RUNTIME_DIR");
      IsAbsolutePath(runtime) && !IsSameOrBelow("/run", runtime)) {
    struct stat st {};
    if (::stat(runtime.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) Append(a, {"--tmpfs", runtime});
  }
  if (std::string resolv = RealPathOrEmpty("/etc/resolv.conf"); IsSameOrBelow("/run", resolv)) {
    Append(a, {"--ro-bind", resolv, resolv});
  }

  const std::vector<std::string> writable = settings.writable.value_or(DefaultSandboxWritable());
  for (const std::string& w : writable) {
    const std::string path = guard.ExpandTilde(w);
    struct stat st {};
    // Missing places stay missing: bubblewrap cannot make a mount point in a read-only tree.
    if (!IsAbsolutePath(path) || ::stat(path.c_str(), &st) != 0) continue;
    Append(a, {"--bind", path, path});
  }
  Append(a, {"--bind", guard.WorkspaceRoot(), guard.WorkspaceRoot()});
  if (!settings.gitWritable) AppendGitMounts(a, guard.WorkspaceRoot());

  for (const std::string& place : HiddenPlaces(settings, guard)) {
    struct stat st {};
    if (::stat(place.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      Append(a, {"--tmpfs", place, "--remount-ro", place});
    } else {
      // The null device reads as an empty file. A plain bind would carry "nodev" and make the
      // file unreadable instead, which tools that look for it optionally treat as an error;
      // writes to it are discarded.
      Append(a, {"--dev-bind", "/dev/null", place});
    }
  }
  return a;
}

// A descriptor moved to kFirstLiftedFd or above, close-on-exec.
base::UniqueFd Lifted(base::UniqueFd fd) {
  if (!fd) return fd;
  return base::UniqueFd(::fcntl(fd.Get(), F_DUPFD_CLOEXEC, kFirstLiftedFd));
}

// One bubblewrap with the host inside, and the thread that started it. That thread stays
// until bubblewrap exits and reaps it: --die-with-parent follows the thread that started
// bubblewrap, not the process, so a call's short-lived thread must never be the one.
struct Host {
  std::vector<std::string> mounts;  // as MountArgs gave them at the start
  base::UniqueFd control;
  base::UniqueFd stderrRead;
  std::mutex mu;
  std::condition_variable cv;
  bool spawned = false;  // the attempt is over; pid is set when it worked
  int spawnError = 0;
  pid_t pid = -1;
  bool reaped = false;
  int waitStatus = 0;
  std::thread keeper;

  Host() = default;
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;
  ~Host() {
    control.Reset();
    {
      // Under the lock: once reaped, the process id may belong to someone else.
      std::lock_guard lock(mu);
      if (pid > 0 && !reaped) ::kill(pid, SIGKILL);
    }
    if (keeper.joinable()) keeper.join();
  }

  bool Ended() {
    std::lock_guard lock(mu);
    return reaped;
  }

  // Stops taking commands; those already running finish, then the sandbox ends by itself.
  void Retire() const { ::shutdown(control.Get(), SHUT_WR); }

  void Keep(std::vector<std::string> args, std::vector<std::string> env, std::array<base::UniqueFd, 3> fds) {
    int rc = 0;
    pid_t child = -1;
    {
      // A group of its own, so a Ctrl-C at the terminal does not end the session's sandbox.
      SpawnSetup s(SpawnSetup::Detach::kOwnGroup);
      posix_spawn_file_actions_addopen(&s.actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(&s.actions, fds[0].Get(), 2);
      posix_spawn_file_actions_adddup2(&s.actions, fds[1].Get(), kHostControlFd);
      posix_spawn_file_actions_adddup2(&s.actions, fds[2].Get(), kHostExeFd);
      posix_spawn_file_actions_addclosefrom_np(&s.actions, kHostExeFd + 1);
      const std::vector<char*> argv = SpawnStrings(args);
      const std::vector<char*> envp = SpawnStrings(env);
      rc = ::posix_spawn(&child, argv[0], &s.actions, &s.attr, argv.data(), envp.data());
    }
    // Only bubblewrap may hold the host's ends, or the runner would not see it go.
    for (base::UniqueFd& fd : fds) fd.Reset();
    {
      std::lock_guard lock(mu);
      spawned = true;
      spawnError = rc;
      if (rc == 0) pid = child;
    }
    cv.notify_all();
    if (rc != 0) return;
    // Wait without reaping, so the lock is never held while blocking and the id stays
    // reserved until the reap below.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    {
      std::lock_guard lock(mu);
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
      reaped = true;
      waitStatus = status;
    }
    cv.notify_all();
  }
};

std::string ExitText(int waitStatus) {
  if (WIFEXITED(waitStatus)) return "exit code " + std::to_string(WEXITSTATUS(waitStatus));
  if (WIFSIGNALED(waitStatus)) return "killed by signal " + std::to_string(WTERMSIG(waitStatus));
  return "exit code -1";
}

// Starts bubblewrap with the host inside and waits until the host says it is ready. The
// error is the reason commands cannot be confined. With no `tool`, the host runs unconfined:
// commands are not confined then, but each still has a host that ends its whole tree.
base::Result<std::shared_ptr<Host>> StartHost(const std::string& tool, bool network,
                                              const std::vector<std::string>& envAllow,
                                              std::vector<std::string> mounts) {
  auto host = std::make_shared<Host>();
  std::vector<std::string> args;
  if (!tool.empty()) {
    args = BaseArgs(tool, network);
    args.insert(args.end(), mounts.begin(), mounts.end());
    Append(args, {"--chdir", "/", "--"});
  }
  Append(args, {"/proc/self/fd/" + std::to_string(kHostExeFd), kSandboxHostArg});
  // The shared network namespace keeps the host's abstract sockets in reach: a confined host
  // fences them off before its first command.
  if (!tool.empty()) args.emplace_back(kFenceSocketsArg);
  host->mounts = std::move(mounts);

  std::array<int, 2> pair = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair.data()) != 0) {
    return base::Fail("bwrap does not start: " + base::PathError("socketpair", tool, errno).Text());
  }
  host->control.Reset(pair[0]);
  base::UniqueFd hostEnd(pair[1]);
  if (::pipe2(pair.data(), O_CLOEXEC) != 0) {
    return base::Fail("bwrap does not start: " + base::PathError("pipe", tool, errno).Text());
  }
  host->stderrRead.Reset(pair[0]);
  base::UniqueFd stderrWrite(pair[1]);
  base::UniqueFd exe(::open("/proc/self/exe", O_PATH | O_CLOEXEC));
  if (!exe) return base::Fail("bwrap does not start: " + base::PathError("open", "/proc/self/exe", errno).Text());
  std::array<base::UniqueFd, 3> fds = {Lifted(std::move(stderrWrite)), Lifted(std::move(hostEnd)),
                                       Lifted(std::move(exe))};
  for (const base::UniqueFd& fd : fds) {
    if (!fd) return base::Fail("bwrap does not start: " + base::PathError("fcntl", tool, errno).Text());
  }

  // The host and bubblewrap itself get the commands' filtered environment, not the runner's.
  try {
    host->keeper =
        std::thread([h = host.get(), args = std::move(args), env = SanitizedBashEnv(envAllow),
                     fds = std::move(fds)]() mutable { h->Keep(std::move(args), std::move(env), std::move(fds)); });
  } catch (const std::system_error& e) {
    return base::Fail(std::string("bwrap does not start: no thread to start it from: ") + e.what());
  }
  {
    std::unique_lock lock(host->mu);
    host->cv.wait(lock, [&] { return host->spawned; });
    if (host->spawnError != 0) {
      return base::Fail("bwrap does not start: " + base::PathError("fork/exec", tool, host->spawnError).Text());
    }
  }

  pollfd ready{.fd = host->control.Get(), .events = POLLIN, .revents = 0};
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  int n = 0;
  do {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    n = ::poll(&ready, 1, static_cast<int>(std::max<int64_t>(0, left.count())));
  } while (n < 0 && errno == EINTR);
  // Destroying the host kills bubblewrap, whatever it is stuck on.
  if (n == 0) return base::Fail("bwrap did not finish a trial run");
  char tag = 0;
  if (::recv(host->control.Get(), &tag, 1, MSG_DONTWAIT) == 1 && tag == kHostReady) return host;

  // bubblewrap ended before the host said a word: what it printed says why.
  int status = 0;
  {
    std::unique_lock lock(host->mu);
    host->cv.wait_for(lock, kStartTimeout, [&] { return host->reaped; });
    status = host->waitStatus;
  }
  std::string printed;
  std::array<char, 512> buf{};
  ::fcntl(host->stderrRead.Get(), F_SETFL, O_NONBLOCK);
  ssize_t got = 0;
  while (printed.size() < kStderrLimit && (got = ::read(host->stderrRead.Get(), buf.data(), buf.size())) > 0) {
    printed.append(buf.data(), static_cast<size_t>(got));
  }
  const std::string line = FirstLine(printed);
  return base::Fail("bwrap does not work here: " + (line.empty() ? ExitText(status) : line));
}

}  // namespace

struct Sandbox::Live {
  SandboxSettings settings;
  PathGuard guard;
  std::string tool;  // "": the host runs unconfined, started with the first command
  std::mutex mu;
  std::shared_ptr<Host> current;  // guarded by mu
  // Replaced sandboxes, ending by themselves once their commands have; ended for good with
  // this. Guarded by mu.
  std::vector<std::shared_ptr<Host>> retired;

  // The sandbox for the next command: the current one, or a fresh one when it has died or
  // no longer fits what exists (a credential directory made since it started must be hidden
  // too). Empty with the reason when none can be had.
  base::Result<std::shared_ptr<Host>> ForCommand() {
    std::lock_guard lock(mu);
    if (!current || current->Ended() || (!tool.empty() && MountArgs(settings, guard) != current->mounts)) {
      return ReplaceLocked();
    }
    return current;
  }

  // A fresh sandbox in place of `stale`, unless another call has replaced it already.
  base::Result<std::shared_ptr<Host>> Replace(const std::shared_ptr<Host>& stale) {
    std::lock_guard lock(mu);
    if (current != stale) return current;
    return ReplaceLocked();
  }

 private:
  base::Result<std::shared_ptr<Host>> ReplaceLocked() {
    auto fresh = StartHost(tool, settings.network, settings.envAllow,
                           tool.empty() ? std::vector<std::string>{} : MountArgs(settings, guard));
    if (!fresh) return base::Fail("sandbox unavailable: " + fresh.error().Text() + "; command not run");
    std::erase_if(retired, [](const std::shared_ptr<Host>& h) { return h->Ended(); });
    if (!current) {
      current = std::move(*fresh);
      return current;
    }
    current->Retire();
    retired.push_back(std::move(current));
    current = std::move(*fresh);
    return current;
  }
};

Sandbox Sandbox::Start(const SandboxSettings& settings, const PathGuard& guard) {
  Sandbox s;
  s.settings_ = settings;
  // Commands that run unconfined still get a host of their own (started with the first one),
  // so that what they leave running (a setsid daemon, a double fork) ends with their call,
  // as it does in the sandbox.
  auto unconfined = [&s, &settings, &guard] {
    if (s.RefusesCommands()) return;
    s.live_ = std::make_shared<Live>();
    s.live_->settings = settings;
    s.live_->guard = guard;
  };
  if (settings.mode == SandboxMode::kOff) {
    unconfined();
    return s;
  }
  const std::string tool = FindInPath("bwrap");
  if (tool.empty()) {
    s.reason_ = "bwrap not found in PATH";
    unconfined();
    return s;
  }
  auto live = std::make_shared<Live>();
  live->settings = settings;
  live->guard = guard;
  live->tool = tool;
  // The same namespaces and mounts every command gets: a kernel that forbids one of them (no
  // unprivileged user namespaces, a container without mount rights) fails here already.
  auto host = StartHost(tool, settings.network, settings.envAllow, MountArgs(settings, guard));
  if (!host) {
    s.reason_ = host.error().Text();
    unconfined();
    return s;
  }
  live->current = std::move(*host);
  s.live_ = std::move(live);
  s.confines_ = true;
  return s;
}

Sandbox Sandbox::Probe(const SandboxSettings& settings) {
  Sandbox s;
  s.settings_ = settings;
  if (settings.mode == SandboxMode::kOff) return s;
  const std::string tool = FindInPath("bwrap");
  if (tool.empty()) {
    s.reason_ = "bwrap not found in PATH";
    return s;
  }
  if (auto host = StartHost(tool, settings.network, settings.envAllow, {}); !host) {
    s.reason_ = host.error().Text();
  } else {
    s.confines_ = true;
  }
  return s;
}

base::Status Sandbox::StartCommand(ChildProcess& process, const ProcessSpec& spec) const {
  if (!confines_) {
    if (!live_) return process.Start(spec);
    // Without its host (no /proc, a program that cannot serve as one) the command still
    // runs, as the runner's own child.
    auto host = live_->ForCommand();
    if (!host) return process.Start(spec);
    auto started = process.StartInHost(spec, (*host)->control.Get());
    if (started || !started.error().Is(kSandboxHostGone)) return started;
    return process.Start(spec);
  }
  // A probe's verdict, with no sandbox kept to run anything in.
  if (!live_) return base::Fail(std::string("sandbox unavailable: not started for commands; command not run"));
  auto host = live_->ForCommand();
  if (!host) return base::Fail(host.error());
  auto started = process.StartInHost(spec, (*host)->control.Get());
  if (started || !started.error().Is(kSandboxHostGone)) return started;
  // It died since the last command (killed, or out of memory): one fresh start.
  host = live_->Replace(*host);
  if (!host) return base::Fail(host.error());
  started = process.StartInHost(spec, (*host)->control.Get());
  if (!started && started.error().Is(kSandboxHostGone)) {
    return base::Fail(std::string("sandbox unavailable: it stopped as the command was handed to it; command not run"));
  }
  return started;
}

}  // namespace zu::runner
