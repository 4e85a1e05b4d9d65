#pragma once
// The workspace path guard: every path a tool names is turned into a real, absolute path
// here before anything touches the file system. It keeps the remote agent inside the
// workspace and away from the user's credentials, through links and missing components.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "base/unique_fd.h"
#include "runner/security/beneath.h"
#include "runner/security/path_rules.h"

namespace zu::runner {

// The guard's refusal of a path.
struct SecurityError {
  std::string code;     // "DENIED" or "PATH_OUT_OF_BOUNDS"
  std::string message;  // e.g. "access to sensitive path \"/home/u/.ssh\" is denied"
  // "[code] message"
  std::string Text() const;
};

template <class T>
using GuardResult = std::expected<T, SecurityError>;

// Why a guarded open did not happen: the guard's refusal, or the file system's error.
using OpenFailure = std::variant<SecurityError, base::Error>;
template <class T>
using OpenResult = std::expected<T, OpenFailure>;

// An entry the guard let through, open. The checks were made on this very object, so
// whatever happens to its name afterwards, reads and writes go to what was checked.
struct GuardedEntry {
  base::UniqueFd fd;
  std::string path;  // its real absolute path when it was resolved
};

// The folder that holds a path's last element, open, and that element's name: a file is
// created, read or replaced relative to `dir`, never through its name from the root again.
struct GuardedParent {
  base::UniqueFd dir;
  std::string name;
  std::string path;  // the full path of the element, for messages and backups
};

class PathGuard {
 public:
  PathGuard() = default;

  // The workspace directory: absolute, cleaned, links resolved where possible.
  const std::string& WorkspaceRoot() const { return root_; }
  // Absolute sensitive locations under the home directory; empty when no home is known.
  const std::vector<std::string>& SensitiveDirs() const { return sensitiveDirs_; }
  // The home directory fixed when the guard was built ("" when unknown).
  const std::string& HomeDir() const { return home_; }

  // The real absolute path of `path` (relative paths are taken from the workspace root),
  // or the refusal. "" and blanks give the root itself.
  GuardResult<std::string> Resolve(std::string_view path) const;

  // Refuses the project configuration file names (any directory, any letter case) and
  // anything at or below a sensitive location (any letter case), with "DENIED" naming
  // `path` as given.
  GuardResult<void> CheckSensitive(std::string_view path) const;
  // The same test without building a refusal, for walks that only skip entries.
  bool IsSensitive(std::string_view path) const;

  // Write and Edit refuse what git runs or obeys later, outside any sandbox (a .git folder's
  // hooks, its config, its info/attributes) unless this allows it.
  void SetGitWritable(bool writable) { gitWritable_ = writable; }

  // `path` with a leading "~" or "~/" replaced by the guard's home directory.
  std::string ExpandTilde(std::string_view path) const;

  // Resolves `path` as Resolve does and opens what it resolved to from the workspace root
  // held open, following no link: a name swapped for a link after the check fails the
  // open, and the resolution is tried again from the start. The opened object's real
  // location is checked once more, so the answer is about what was opened.
  OpenResult<GuardedEntry> Open(std::string_view path, OpenAs how) const;
  // The same for the folder that holds `path`'s last element. With `createMissing`, the
  // missing folders on the way are made with `dirMode` (each made and opened without
  // following a link); without it, a missing folder is the file system's ENOENT.
  OpenResult<GuardedParent> OpenParent(std::string_view path, bool createMissing, int dirMode) const;

 private:
  friend base::Result<PathGuard> NewPathGuard(std::string_view root, std::string_view home,
                                              const std::vector<std::string>& ownPlaces);
  // A descriptor of the root: a copy of the held one, or with `fresh` (or when none is
  // held) the folder at the root's path now.
  base::Result<base::UniqueFd> RootFd(bool fresh) const;
  // Whether the held root is no longer the folder at the root's path.
  bool HeldRootMoved() const;
  // `resolved` (within the root) relative to it, in the platform's separators.
  std::string RelativeToRoot(const std::string& resolved) const;
  // The refusal of an opened object that is not where it may be; nullopt when it may.
  std::optional<SecurityError> CheckOpened(int fd, std::string_view asGiven, std::string_view leaf) const;
  // The refusal of a write to `resolved`, or to `leaf` in the opened folder `fd` (-1: none
  // opened yet), that git would run later.
  std::optional<SecurityError> CheckRunsLater(int fd, std::string_view asGiven, std::string_view leaf,
                                              const std::string& resolved) const;

  std::string root_;
  bool rootIsReal_ = false;  // root_ came from resolving every link on the way to it
  bool gitWritable_ = false;
  // Held open for the guard's life and shared by its copies; null when the root could not
  // be opened when the guard was built.
  std::shared_ptr<const base::UniqueFd> rootFd_;
  std::string home_;
  std::vector<std::string> sensitiveDirs_;
  std::vector<std::string> sensitiveDirsLower_;
};

// Whether `name` (a last path element) is one of the client's project configuration file
// names, refused in any directory and any letter case.
bool IsProtectedFileName(std::string_view name);

// A guard for `root` ("" is the current directory) with the user's home directory.
// Fails only when the root cannot be made absolute.
base::Result<PathGuard> NewPathGuard(std::string_view root);
// The same with an explicit home directory; "" means no home is known, so only the
// protected file names are refused.
base::Result<PathGuard> NewPathGuard(std::string_view root, std::string_view home);
// The same with zu's own places besides: its state folder, its configuration file, its
// backups, wherever the environment put them. They are refused like the sensitive places
// under the home (and, like them, hidden from sandboxed commands).
base::Result<PathGuard> NewPathGuard(std::string_view root, std::string_view home,
                                     const std::vector<std::string>& ownPlaces);

// A link met on the way leads, by its target's text alone, where the folder being checked
// cannot be (another host, a device, another volume); the target was read, never followed.
inline const base::Sentinel kErrLinkLeadsAway{"link leads to another host, a device or another volume"};

// `p` with every existing symbolic link resolved component by component (no-follow status
// reads, at most 40 links); components that do not exist are kept as written. A link whose
// target names something outside `root` by its text (NamesOutsideByText; "" checks no
// volume) ends the walk with kErrLinkLeadsAway before that target is looked at. With
// `rootIsReal` (`root` is itself free of links), a path below `root` is walked from there.
base::Result<std::string> EvalSymlinksAllowMissing(std::string_view p, std::string_view root = {},
                                                   bool rootIsReal = false);

}  // namespace zu::runner
