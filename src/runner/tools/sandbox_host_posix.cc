#include "runner/tools/sandbox_host_posix.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "runner/tools/sandbox.h"
#include "runner/tools/socket_fence_posix.h"
#include "runner/tools/spawn_setup_posix.h"

namespace zu::runner {
namespace {

constexpr char kKill = 'K';
constexpr size_t kCommandFds = 3;  // standard output, standard error, the link
// Far above any command line the kernel would run; a bigger header is a broken runner.
constexpr uint32_t kMaxRequestBytes = 64U << 20;

// What the link carries first: the counts, then path, directory, arguments and environment,
// each ended by a NUL.
struct RequestHeader {
  uint32_t argc = 0;
  uint32_t envc = 0;
  uint32_t bytes = 0;
};

bool SendAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// False when the peer closed (or failed) before `size` bytes came.
bool ReadFull(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string EncodeCommand(const ProcessSpec& spec) {
  std::string body;
  // A string stops at its first NUL, as it would on its way to exec.
  auto add = [&body](const std::string& s) {
    body.append(s.c_str());
    body.push_back('\0');
  };
  add(spec.path);
  add(spec.dir);
  for (const std::string& a : spec.argv) add(a);
  for (const std::string& e : spec.env) add(e);
  const RequestHeader header{.argc = static_cast<uint32_t>(spec.argv.size()),
                             .envc = static_cast<uint32_t>(spec.env.size()),
                             .bytes = static_cast<uint32_t>(body.size())};
  std::string out(reinterpret_cast<const char*>(&header), sizeof header);
  return out + body;
}

base::Status HostGone() { return base::Fail(base::Error::From(kSandboxHostGone)); }

// A host that takes this long to take a command and start it is stuck (stopped by a command
// of its own, say): the call treats it as gone instead of waiting for ever.
constexpr timeval kHandOverLimit{.tv_sec = 10, .tv_usec = 0};

void SetTimeouts(int fd, const timeval& limit) {
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// --- inside the sandbox ---

// The processes whose parent is this one, from the sandbox's own /proc: only the sandbox's
// processes are there, so the walk is short.
std::vector<pid_t> ChildrenOfSelf() {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  DIR* dir = ::opendir("/proc");
  if (dir == nullptr) return out;
  while (const dirent* e = ::readdir(dir)) {
    char* end = nullptr;
    const long pid = std::strtol(e->d_name, &end, 10);
    if (pid <= 0 || *end != '\0') continue;
    const std::string path = "/proc/" + std::string(e->d_name) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    std::array<char, 512> buf{};
    const ssize_t n = ::read(fd, buf.data(), buf.size() - 1);
    ::close(fd);
    if (n <= 0) continue;
    // "pid (name) state ppid ...": the name may hold anything, so parse from its last ')'.
    const std::string_view line(buf.data(), static_cast<size_t>(n));
    const size_t paren = line.rfind(')');
    if (paren == std::string_view::npos || paren + 4 >= line.size()) continue;
    const long ppid = std::strtol(line.data() + paren + 4, nullptr, 10);
    if (ppid == self) out.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(dir);
  return out;
}

struct Command {
  pid_t shell = -1;
  bool exited = false;
  int status = 0;
  void Reaped(pid_t pid, int waitStatus) {
    if (pid != shell || exited) return;
    exited = true;
    status = waitStatus;
  }
};

// Kills every descendant of this process: orphans come here (it is their subreaper), so
// killing the children and reaping them until none are left ends the whole tree, setsid ones
// and double-forked daemons included.
void EndTree(Command& c) {
  while (true) {
    int status = 0;
    const pid_t reaped = ::waitpid(-1, &status, WNOHANG);
    if (reaped > 0) {
      c.Reaped(reaped, status);
      continue;
    }
    if (reaped < 0 && errno == EINTR) continue;
    if (reaped < 0) return;  // no children left, the usual case once a command has finished
    const std::vector<pid_t> children = ChildrenOfSelf();
    for (pid_t child : children) ::kill(child, SIGKILL);
    // A child missing from the list (it was being reparented) is found on the next round;
    // blocking here only when something was just killed keeps this from waiting on it.
    if (children.empty()) {
      ::usleep(1000);
    } else if (const pid_t pid = ::waitpid(-1, &status, 0); pid > 0) {
      c.Reaped(pid, status);
    }
  }
}

void ReapFinished(Command& c) {
  int status = 0;
  pid_t pid = 0;
  while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) c.Reaped(pid, status);
}

// Makes this process a subreaper whose children's exits are read from the returned descriptor
// (readable when one has ended; -1 when none could be made).
int WatchChildExits() {
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  sigset_t chld;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &chld, nullptr);
  return ::signalfd(-1, &chld, SFD_CLOEXEC | SFD_NONBLOCK);
}

void DrainChildExits(int exits) {
  signalfd_siginfo info{};
  while (::read(exits, &info, sizeof info) > 0) {
  }
}

// One command, in a process of its own forked by the host: starts it, reports its start and
// its wait status on the link, and ends its tree when asked or when the runner lets go.
[[noreturn]] void ServeCommand(int out, int err, int link) {
  // Every exit in the tree matters here, the orphans' included.
  const int exits = WatchChildExits();

  RequestHeader header;
  if (exits < 0 || !ReadFull(link, &header, sizeof header) || header.bytes > kMaxRequestBytes) ::_exit(1);
  std::string body(header.bytes, '\0');
  if (!ReadFull(link, body.data(), body.size())) ::_exit(1);
  std::vector<char*> fields;
  for (size_t at = 0; at < body.size(); at = body.find('\0', at) + 1) fields.push_back(body.data() + at);
  if (body.empty() || body.back() != '\0' || fields.size() != 2 + size_t{header.argc} + header.envc) ::_exit(1);
  const char* path = fields[0];
  const char* dir = fields[1];
  std::vector<char*> argv(fields.begin() + 2, fields.begin() + 2 + header.argc);
  argv.push_back(nullptr);
  std::vector<char*> envp(fields.begin() + 2 + header.argc, fields.end());
  envp.push_back(nullptr);

  // As a local start does, apart from the new session: there is no terminal in here, and the
  // tree is found by ancestry, not by group.
  SpawnSetup s(SpawnSetup::Detach::kOwnSession);
  posix_spawn_file_actions_adddup2(&s.actions, out, 1);
  posix_spawn_file_actions_adddup2(&s.actions, err, 2);
  posix_spawn_file_actions_addclosefrom_np(&s.actions, 3);
  if (*dir != '\0') posix_spawn_file_actions_addchdir_np(&s.actions, dir);
  Command c;
  const int rc = ::posix_spawn(&c.shell, path, &s.actions, &s.attr, argv.data(), envp.data());
  // Only the command may hold the writing ends, or the runner would never see the end.
  ::close(out);
  ::close(err);
  const int32_t started = rc;
  if (!SendAll(link, &started, sizeof started) || rc != 0) ::_exit(0);

  bool reported = false;
  std::array<pollfd, 2> watch = {pollfd{.fd = link, .events = POLLIN, .revents = 0},
                                 pollfd{.fd = exits, .events = POLLIN, .revents = 0}};
  while (true) {
    if (::poll(watch.data(), watch.size(), -1) < 0 && errno != EINTR) break;
    if ((watch[1].revents & POLLIN) != 0) {
      DrainChildExits(exits);
      ReapFinished(c);
    }
    if (c.exited && !reported) reported = SendAll(link, &c.status, sizeof c.status);
    // A kill request, or the runner closed the link (done with the command, or gone): what is
    // left of the tree ends either way.
    if ((watch[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) break;
  }
  EndTree(c);
  if (c.exited && !reported) (void)SendAll(link, &c.status, sizeof c.status);
  ::_exit(0);
}

}  // namespace

base::Status SendCommandToHost(int control, const ProcessSpec& spec, int out, int err, base::UniqueFd& link) {
  std::array<int, 2> pair = {-1, -1};
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair.data()) != 0) {
    return base::Fail(base::PathError("socketpair", spec.path, errno));
  }
  base::UniqueFd mine(pair[0]);
  base::UniqueFd theirs(pair[1]);
  SetTimeouts(control, kHandOverLimit);
  SetTimeouts(mine.Get(), kHandOverLimit);

  const std::array<int, kCommandFds> fds = {out, err, theirs.Get()};
  char tag = 'C';
  iovec iov{.iov_base = &tag, .iov_len = 1};
  alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof fds)> controlBuf{};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = controlBuf.data();
  msg.msg_controllen = controlBuf.size();
  cmsghdr* cmsg = CMSG_FIRSTHDR(&msg);
  cmsg->cmsg_level = SOL_SOCKET;
  cmsg->cmsg_type = SCM_RIGHTS;
  cmsg->cmsg_len = CMSG_LEN(sizeof fds);
  std::memcpy(CMSG_DATA(cmsg), fds.data(), sizeof fds);
  ssize_t sent = -1;
  do {
    sent = ::sendmsg(control, &msg, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent != 1) return HostGone();
  theirs.Reset();

  const std::string request = EncodeCommand(spec);
  if (!SendAll(mine.Get(), request.data(), request.size())) return HostGone();
  int32_t started = 0;
  if (!ReadFull(mine.Get(), &started, sizeof started)) return HostGone();
  if (started != 0) return base::Fail(base::PathError("fork/exec", spec.path, started));
  // The exit may come any time later.
  SetTimeouts(mine.Get(), timeval{});
  link = std::move(mine);
  return {};
}

std::optional<int> ReadHostWaitStatus(int link) {
  int32_t status = 0;
  if (!ReadFull(link, &status, sizeof status)) return std::nullopt;
  return status;
}

void AskHostToKill(int link) { (void)::send(link, &kKill, 1, MSG_NOSIGNAL | MSG_DONTWAIT); }

int RunSandboxHost(int control, bool fenceSockets) {
  // bubblewrap ran this binary through a descriptor of it; nothing but the control socket
  // (and the standard streams) is wanted from here on.
  ::close_range(static_cast<unsigned>(control) + 1, ~0U, 0);
  // Unconfined, the host shares the commands' user: like the runner it keeps its memory and
  // environment from them, and it names itself rather than after the descriptor it ran from.
  (void)::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
  (void)::prctl(PR_SET_NAME, "zu-host", 0, 0, 0);
  // Each command has a process of its own that ends the command's tree. A command that kills
  // that process leaves its tree to this one, the subreaper above it: whatever comes here and is
  // not a command's process is such a leftover, and ends at once.
  const int exits = WatchChildExits();
  if (exits < 0) return 1;
  std::set<pid_t> commands;
  // Reaps `pid`; true when it may have left orphans here: a command's process that ended
  // by itself has ended its tree, anything else (killed, or a leftover) may not have.
  auto reaped = [&commands](pid_t pid, int status) { return commands.erase(pid) == 0 || !WIFEXITED(status); };
  // Looking for orphans reads the whole process table: only after an end that can leave some.
  auto killOrphans = [&commands] {
    for (pid_t child : ChildrenOfSelf()) {
      if (!commands.contains(child)) ::kill(child, SIGKILL);
    }
  };
  auto endLeftovers = [&reaped, &killOrphans] {
    bool orphans = false;
    int status = 0;
    for (pid_t pid; (pid = ::waitpid(-1, &status, WNOHANG)) > 0 || (pid < 0 && errno == EINTR);) {
      if (pid > 0 && reaped(pid, status)) orphans = true;
    }
    if (orphans) killOrphans();
  };
  if (fenceSockets) {
    if (auto fence = FenceOffHostSockets(); !fence) {
      const std::string why = "zu: cannot fence off the host's sockets: " + fence.error().Text() + "\n";
      (void)!::write(STDERR_FILENO, why.data(), why.size());
      return 1;
    }
  }
  if (!SendAll(control, &kHostReady, 1)) return 1;
  std::array<pollfd, 2> watch = {pollfd{.fd = control, .events = POLLIN, .revents = 0},
                                 pollfd{.fd = exits, .events = POLLIN, .revents = 0}};
  while (true) {
    if (::poll(watch.data(), watch.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if ((watch[1].revents & POLLIN) != 0) {
      DrainChildExits(exits);
      endLeftovers();
    }
    if ((watch[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
    char tag = 0;
    iovec iov{.iov_base = &tag, .iov_len = 1};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(int) * kCommandFds)> controlBuf{};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = controlBuf.data();
    msg.msg_controllen = controlBuf.size();
    const ssize_t n = ::recvmsg(control, &msg, MSG_CMSG_CLOEXEC | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) {
      // The runner is done with this sandbox. Commands still running finish first; leftovers
      // of commands whose process was killed do not hold the end up.
      while (!commands.empty()) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0 && errno != EINTR) break;
        if (pid > 0 && reaped(pid, status)) killOrphans();
      }
      return n == 0 ? 0 : 1;
    }
    std::vector<int> fds;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
      const size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int fd = -1;
        std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
        fds.push_back(fd);
      }
    }
    if (fds.size() == kCommandFds) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::close(control);
        ::close(exits);
        ServeCommand(fds[0], fds[1], fds[2]);
      }
      if (pid > 0) commands.insert(pid);
      if (pid < 0) {
        const int32_t failed = errno;
        (void)SendAll(fds[2], &failed, sizeof failed);
      }
    }
    for (int fd : fds) ::close(fd);
  }
}

std::optional<int> SandboxHostMain(int argc, char** argv) {
  if (argc < 2 || std::string_view(argv[1]) != kSandboxHostArg) return std::nullopt;
  return RunSandboxHost(kHostControlFd, argc > 2 && std::string_view(argv[2]) == kFenceSocketsArg);
}

}  // namespace zu::runner
