#pragma once
// The workspace path guard: every path a tool names is turned into a real, absolute path
// here before anything touches the file system. It keeps the remote agent inside the
// workspace and away from the user's credentials, through links and missing components.

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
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

  // `path` with a leading "~" or "~/" replaced by the guard's home directory.
  std::string ExpandTilde(std::string_view path) const;

 private:
  friend base::Result<PathGuard> NewPathGuard(std::string_view root, std::string_view home);
  std::string root_;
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

// `p` with every existing symbolic link resolved component by component (no-follow status
// reads, at most 40 links); components that do not exist are kept as written.
base::Result<std::string> EvalSymlinksAllowMissing(std::string_view p);

}  // namespace zu::runner
