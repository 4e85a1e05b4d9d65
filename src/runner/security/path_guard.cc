#include "runner/security/path_guard.h"

#include <algorithm>
#include <array>

#include "base/fs.h"
#include "base/strings.h"
#include "protocol/types.h"
#include "runner/security/fs_probe.h"

namespace zu::runner {
namespace {

// Credential and configuration locations under the home directory, in the order they are
// listed; files among them are refused like directories (the entry and anything below).
constexpr std::array<std::string_view, 12> kSensitiveNames = {
    ".ssh",  ".aws",    ".gnupg", ".kube",   ".vost-saas", ".zu",
    ".drel", ".claude", ".netrc", ".docker", ".config/gh", ".git-credentials",
};

// Project configuration files of the client, refused wherever they lie.
constexpr std::array<std::string_view, 2> kProtectedNames = {".zu.json", ".drel.json"};

// Links followed per resolution before giving up, as the kernel does for one path.
constexpr int kMaxLinks = 40;

std::unexpected<SecurityError> Refuse(std::string_view code, std::string message) {
  return std::unexpected(SecurityError{std::string(code), std::move(message)});
}

}  // namespace

std::string SecurityError::Text() const { return "[" + code + "] " + message; }

bool IsProtectedFileName(std::string_view name) {
  for (std::string_view p : kProtectedNames) {
    if (base::EqualFold(name, p)) return true;
  }
  return false;
}

base::Result<std::string> EvalSymlinksAllowMissing(std::string_view p, std::string_view root, bool rootIsReal) {
  std::string cleaned = base::CleanPath(p);
  if (!IsAbsolutePath(cleaned)) cleaned = base::AbsPath(cleaned);
  auto [prefix, parts] = SplitPathParts(cleaned);
  // Below a root that was resolved already, the walk starts there: its ancestors were looked
  // at once, when the root was. The root's part keeps the caller's spelling (letter case).
  if (rootIsReal && !root.empty() && IsWithin(root, cleaned)) {
    prefix = cleaned.substr(0, root.size());
    parts = SplitPathParts(std::string_view(cleaned).substr(root.size())).components;
  }
  int links = 0;
  while (!parts.empty()) {
    std::string c = std::move(parts.front());
    parts.pop_front();
    if (c.empty() || c == ".") continue;
    if (c == "..") {
      prefix = base::DirName(prefix);
      continue;
    }
    std::string next = JoinComponent(prefix, c);
    auto kind = ProbeEntry(next);
    if (!kind) return base::Fail(kind.error());
    // A missing entry keeps the rest of the walk lexical: a new file's path is kept as written.
    if (*kind != EntryKind::kLink) {
      prefix = std::move(next);
      continue;
    }
    if (++links > kMaxLinks) return base::Fail("too many levels of symbolic links");
    auto target = ReadLinkTarget(next);
    if (!target) return base::Fail(target.error());
    // Read, never followed: a link is no way around the rules for the paths it leads to.
    if (NamesOutsideByText(root, *target)) {
      return base::Fail(base::Error::WrapAs(
          "readlink " + next + ": target " + base::Quote(*target) + " names another host, a device or another volume",
          base::Error::From(kErrLinkLeadsAway)));
    }
    PathParts targetParts = SplitPathParts(*target);
    if (!targetParts.root.empty()) prefix = std::move(targetParts.root);
    parts.insert(parts.begin(), targetParts.components.begin(), targetParts.components.end());
  }
  return base::CleanPath(prefix);
}

base::Result<PathGuard> NewPathGuard(std::string_view root) { return NewPathGuard(root, base::HomeDir()); }

base::Result<PathGuard> NewPathGuard(std::string_view root, std::string_view home) {
  return NewPathGuard(root, home, {});
}

base::Result<PathGuard> NewPathGuard(std::string_view root, std::string_view home,
                                     const std::vector<std::string>& ownPlaces) {
  std::string abs = base::AbsPath(root.empty() ? std::string_view(".") : root);
  if (!IsAbsolutePath(abs)) {
    return base::Fail("cannot make workspace root " + base::Quote(root) + " absolute: current directory unknown");
  }
  PathGuard g;
  std::string real = RealPathOrEmpty(abs);
  g.root_ = real.empty() ? abs : base::CleanPath(real);
  g.rootIsReal_ = !real.empty();
  if (auto fd = OpenWorkspaceRoot(g.root_)) g.rootFd_ = std::make_shared<const base::UniqueFd>(std::move(*fd));
  auto keep = [&g](const std::string& place) {
    if (std::find(g.sensitiveDirs_.begin(), g.sensitiveDirs_.end(), place) == g.sensitiveDirs_.end()) {
      g.sensitiveDirs_.push_back(place);
    }
  };
  for (const std::string& own : ownPlaces) {
    if (own.empty()) continue;
    const std::string clean = base::AbsPath(own);
    const std::string realOwn = RealPathOrEmpty(clean);
    // A place that holds the workspace cannot be refused or hidden whole; its own secrets
    // are listed one by one beside it.
    if (IsWithin(realOwn.empty() ? clean : realOwn, g.root_) || IsWithin(clean, g.root_)) continue;
    keep(realOwn.empty() ? clean : realOwn);
    keep(clean);
  }
  auto lower = [&g] {
    g.sensitiveDirsLower_.clear();
    for (const std::string& d : g.sensitiveDirs_) g.sensitiveDirsLower_.push_back(base::ToLower(d));
  };
  if (home.empty()) {
    lower();
    return g;
  }

  std::string cleanHome = base::AbsPath(home);
  std::string realHome = RealPathOrEmpty(cleanHome);
  if (realHome.empty()) realHome = cleanHome;
  g.home_ = cleanHome;
  // The home's places first, in their order; zu's own places, where they lie elsewhere, after.
  std::vector<std::string> own = std::move(g.sensitiveDirs_);
  g.sensitiveDirs_.clear();
  for (std::string_view name : kSensitiveNames) {
    g.sensitiveDirs_.push_back(base::JoinPath(realHome, name));
    if (realHome != cleanHome) g.sensitiveDirs_.push_back(base::JoinPath(cleanHome, name));
  }
  for (const std::string& place : own) keep(place);
  lower();
  return g;
}

std::string PathGuard::ExpandTilde(std::string_view path) const {
  if (home_.empty()) return std::string(path);
  if (path == "~") return home_;
  if (auto rest = AfterHomePrefix(path)) return base::JoinPath(home_, *rest);
  return std::string(path);
}

bool PathGuard::IsSensitive(std::string_view path) const {
  std::string cleaned = base::CleanPath(path);
  if (IsProtectedFileName(base::BaseName(cleaned))) return true;
  if (sensitiveDirsLower_.empty()) return false;
  // Any letter case: a case-folding file system under the home directory would otherwise
  // hand out ~/.SSH as the same directory. Refusing more is safe.
  std::string lower = base::ToLower(cleaned);
  for (const std::string& dir : sensitiveDirsLower_) {
    if (IsSameOrBelow(dir, lower)) return true;
  }
  return false;
}

GuardResult<void> PathGuard::CheckSensitive(std::string_view path) const {
  if (!IsSensitive(path)) return {};
  return Refuse(protocol::code::kDenied, "access to sensitive path " + base::Quote(path) + " is denied");
}

GuardResult<std::string> PathGuard::Resolve(std::string_view path) const {
  if (base::TrimSpace(path).empty()) return root_;
  std::string expanded = ExpandTilde(path);
  std::string candidate = IsAbsolutePath(expanded) ? base::CleanPath(expanded) : base::JoinPath(root_, expanded);
  if (auto st = CheckSensitive(candidate); !st) return std::unexpected(std::move(st.error()));
  auto outside = [&] {
    return Refuse(protocol::code::kPathOutOfBounds,
                  "path " + base::Quote(path) + " resolves outside workspace root " + base::Quote(root_));
  };
  // Before the first probe: what such a path names is never asked about.
  if (NamesOutsideByText(root_, expanded)) return outside();
  auto resolved = EvalSymlinksAllowMissing(candidate, root_, rootIsReal_);
  if (!resolved) {
    if (resolved.error().Is(kErrLinkLeadsAway)) return outside();
    return Refuse(protocol::code::kPathOutOfBounds, resolved.error().Text());
  }
  if (auto st = CheckSensitive(*resolved); !st) return std::unexpected(std::move(st.error()));
  if (IsWithin(root_, *resolved)) return *resolved;
  return outside();
}

}  // namespace zu::runner
