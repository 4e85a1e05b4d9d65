#include <cerrno>
#include <utility>

#include "base/fs.h"
#include "base/strings.h"
#include "protocol/types.h"
#include "runner/security/beneath.h"
#include "runner/security/path_guard.h"

namespace zu::runner {
namespace {

// How often a path is resolved and opened again when the open met something the
// resolution did not see. A name that keeps changing is refused: nothing legitimate swaps
// a file for a link many times a millisecond.
constexpr int kOpenAttempts = 3;

std::unexpected<OpenFailure> Failed(SecurityError refusal) { return std::unexpected(OpenFailure(std::move(refusal))); }
std::unexpected<OpenFailure> Failed(base::Error err) { return std::unexpected(OpenFailure(std::move(err))); }

bool IsMissing(const base::Error& err) {
  const base::SysErrno* no = err.As<base::SysErrno>();
  return no != nullptr && no->value == ENOENT;
}

SecurityError Unsteady(std::string_view path) {
  return SecurityError{std::string(protocol::code::kPathOutOfBounds),
                       "path " + base::Quote(path) + " changed while it was being opened"};
}

}  // namespace

bool PathGuard::HeldRootMoved() const {
  if (!rootFd_) return false;
  const std::string real = OpenedRealPath(rootFd_->Get());
  return !real.empty() && real != root_;
}

base::Result<base::UniqueFd> PathGuard::RootFd(bool fresh) const {
  if (rootFd_ && !fresh) return OpenBelow(rootFd_->Get(), root_, "", OpenAs::kDir);
  // The folder now at the root's path; should that be a link to elsewhere, what is opened
  // below it is refused by its real location.
  return OpenWorkspaceRoot(root_);
}

std::string PathGuard::RelativeToRoot(const std::string& resolved) const {
  // The root with its separator: "/ws/" for "/ws", but "/" stays "/".
  const size_t skip = JoinComponent(root_, "").size();
  return resolved.size() <= skip ? "" : resolved.substr(skip);
}

std::optional<SecurityError> PathGuard::CheckOpened(int fd, std::string_view asGiven, std::string_view leaf) const {
  std::string real = OpenedRealPath(fd);
  // Without an answer the open itself is the proof: it started at the root and followed
  // no link.
  if (real.empty()) return std::nullopt;
  if (!leaf.empty()) real = JoinComponent(real, leaf);
  if (!IsWithin(root_, real)) {
    return SecurityError{std::string(protocol::code::kPathOutOfBounds),
                         "path " + base::Quote(asGiven) + " resolves outside workspace root " + base::Quote(root_)};
  }
  if (auto refused = CheckSensitive(real); !refused) return std::move(refused.error());
  return std::nullopt;
}

std::optional<SecurityError> PathGuard::CheckRunsLater(int fd, std::string_view asGiven, std::string_view leaf,
                                                       const std::string& resolved) const {
  if (gitWritable_) return std::nullopt;
  // The path as resolved before any folder is opened or made; then, once opened, where the
  // folder really is, which a swap in between cannot change.
  bool runsLater = RunsLaterInGit(RelativeToRoot(resolved));
  if (!runsLater && fd >= 0) {
    const std::string real = OpenedRealPath(fd);
    runsLater = !real.empty() && IsWithin(root_, real) && RunsLaterInGit(RelativeToRoot(JoinComponent(real, leaf)));
  }
  if (!runsLater) return std::nullopt;
  return SecurityError{std::string(protocol::code::kDenied),
                       "writing " + base::Quote(asGiven) +
                           " is refused: git runs it later, outside the sandbox (\"sandbox_git_writable\": true "
                           "in the user's config allows it)"};
}

OpenResult<GuardedEntry> PathGuard::Open(std::string_view path, OpenAs how) const {
  bool freshRoot = false;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    auto resolved = Resolve(path);
    if (!resolved) return Failed(std::move(resolved.error()));
    auto root = RootFd(freshRoot);
    if (!root) return Failed(std::move(root.error()));
    auto fd = OpenBelow(root->Get(), root_, RelativeToRoot(*resolved), how);
    std::optional<SecurityError> refused;
    if (fd) refused = CheckOpened(fd->Get(), path, "");
    // A workspace folder deleted and made anew (a fresh clone) leaves the held one empty
    // and nameless: the folder now at the root's path is the workspace.
    if ((refused || (!fd && IsMissing(fd.error()))) && !freshRoot && HeldRootMoved()) {
      freshRoot = true;
      continue;
    }
    if (!fd) {
      if (IsChangedUnderfoot(fd.error())) continue;
      return Failed(std::move(fd.error()));
    }
    if (refused) return Failed(std::move(*refused));
    return GuardedEntry{std::move(*fd), std::move(*resolved)};
  }
  return Failed(Unsteady(path));
}

OpenResult<GuardedParent> PathGuard::OpenParent(std::string_view path, bool createMissing, int dirMode) const {
  bool freshRoot = false;
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    auto resolved = Resolve(path);
    if (!resolved) return Failed(std::move(resolved.error()));
    if (*resolved == root_) return Failed(base::PathError("open", root_, EISDIR));
    if (auto refused = CheckRunsLater(-1, path, "", *resolved)) return Failed(std::move(*refused));
    auto root = RootFd(freshRoot);
    if (!root) return Failed(std::move(root.error()));
    PathParts parts = SplitPathParts(RelativeToRoot(*resolved));
    std::string name = std::move(parts.components.back());
    parts.components.pop_back();

    // Down from the root one folder at a time, so that each missing one can be made where
    // its parent really is.
    base::UniqueFd dir = std::move(*root);
    std::string dirPath = root_;
    std::optional<base::Error> failed;
    for (const std::string& c : parts.components) {
      dirPath = JoinComponent(dirPath, c);
      // A failed open names the file asked for, as one open of the whole path would; a
      // folder that cannot be made names itself.
      auto next = OpenEntryAt(dir.Get(), c, *resolved, OpenAs::kDir);
      if (!next && createMissing && IsMissing(next.error())) next = MakeDirAt(dir.Get(), c, dirPath, dirMode);
      if (!next) {
        failed = std::move(next.error());
        break;
      }
      dir = std::move(*next);
    }
    std::optional<SecurityError> refused;
    if (!failed) refused = CheckOpened(dir.Get(), path, name);
    if (!failed && !refused) refused = CheckRunsLater(dir.Get(), path, name, *resolved);
    if ((refused || (failed && IsMissing(*failed))) && !freshRoot && HeldRootMoved()) {
      freshRoot = true;
      continue;
    }
    if (failed) {
      if (IsChangedUnderfoot(*failed)) continue;
      return Failed(std::move(*failed));
    }
    if (refused) return Failed(std::move(*refused));
    return GuardedParent{std::move(dir), std::move(name), std::move(*resolved)};
  }
  return Failed(Unsteady(path));
}

}  // namespace zu::runner
