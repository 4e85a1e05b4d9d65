#pragma once
// Runs a piece of code as a user without root's way past file permissions, so a test of a
// permission check means the same under CI (which runs as root) as on a developer's
// machine. The code runs in a forked child and reports through the text it returns: a
// GoogleTest assertion inside it would not reach the test.

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

#include "base/fd_io.h"
#include "base/unique_fd.h"

namespace zu::testing {

struct TestUser {
  uid_t uid;
  gid_t gid;
};

// Whether the tests run as root, and so may give files to other users and drop to one.
inline bool RunningAsRoot() { return ::geteuid() == 0; }

// "nobody" (65534, group 65534) when the tests run as root; otherwise the current user,
// who already has no way past permission bits.
inline TestUser UnprivilegedUser() {
  if (RunningAsRoot()) return {65534, 65534};
  return {::geteuid(), ::getegid()};
}

// A second user, the owner of "someone else's" files; only root can make such a file.
inline constexpr TestUser kOtherUser{65533, 65533};

// Runs `fn` in a forked child with the ids of `user` (and no supplementary groups) and
// returns its text; nullopt when the child could not take those ids or did not exit.
inline std::optional<std::string> RunAs(const TestUser& user, const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  base::UniqueFd readEnd(fds[0]);
  base::UniqueFd writeEnd(fds[1]);
  const pid_t pid = ::fork();
  if (pid == 0) {
    readEnd.Reset();
    if (::geteuid() != user.uid || ::getegid() != user.gid) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0) ::_exit(2);
    }
    ::_exit(base::WriteAll(writeEnd.Get(), fn()) ? 0 : 3);
  }
  writeEnd.Reset();
  if (pid < 0) return std::nullopt;
  std::string out;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(readEnd.Get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::nullopt;
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

}  // namespace zu::testing
