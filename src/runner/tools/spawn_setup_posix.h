#pragma once
// The posix_spawn set-up shared by every start: a command run locally, a command run by the
// sandbox's host, and the sandbox itself. POSIX-only.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>

#include <string>
#include <vector>

namespace zu::runner {

// posix_spawn attributes and file actions, destroyed on every way out. The child starts with
// default signal dispositions and an empty mask (the runner may ignore SIGPIPE, and what it
// starts must not inherit that), detached into a process group or a session of its own, with
// standard input from /dev/null; the caller adds its other descriptors.
struct SpawnSetup {
  enum class Detach { kOwnGroup, kOwnSession };

  explicit SpawnSetup(Detach detach) {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    sigset_t all;
    sigset_t none;
    sigfillset(&all);
    sigemptyset(&none);
    const bool group = detach == Detach::kOwnGroup;
    posix_spawnattr_setflags(&attr, static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK |
                                                       (group ? POSIX_SPAWN_SETPGROUP : POSIX_SPAWN_SETSID)));
    if (group) posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
};

// The null-terminated pointer array posix_spawn takes for argv or envp, pointing into
// `strings`, which must outlive it.
inline std::vector<char*> SpawnStrings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  out.reserve(strings.size() + 1);
  for (const std::string& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace zu::runner
