#include "runner/security/path_guard.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>

#include "base/fs.h"
#include "base/strings.h"
#include "protocol/types.h"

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

// All links resolved, or "" when that fails (missing directory, loop, permission).
std::string RealPath(const std::string& p) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (r == nullptr) return "";
  std::string out(r);
  std::free(r);
  return out;
}

bool HasPrefixDir(std::string_view root, std::string_view path) {
  if (path == root) return true;
  std::string withSep(root);
  if (withSep.empty() || withSep.back() != '/') withSep += '/';
  return path.starts_with(withSep);
}

std::string JoinComponent(const std::string& prefix, std::string_view c) {
  std::string next = prefix;
  if (next.empty() || next.back() != '/') next += '/';
  next += c;
  return next;
}

// Splits on "/" only: on this platform a backslash is an ordinary file-name character.
void SplitPathParts(std::string_view p, std::deque<std::string>& out) {
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    if (j > i) out.emplace_back(p.substr(i, j - i));
    i = j + 1;
  }
}

}  // namespace

std::string SecurityError::Text() const { return "[" + code + "] " + message; }

base::Error MakeSecurityError(std::string code, std::string message) {
  SecurityError se{std::move(code), std::move(message)};
  std::string text = se.Text();
  return base::Error::Typed(std::move(se), std::move(text));
}

bool IsWithin(std::string_view root, std::string_view path) {
  return HasPrefixDir(base::CleanPath(root), base::CleanPath(path));
}

base::Result<std::string> EvalSymlinksAllowMissing(std::string_view p) {
  std::string cleaned = base::CleanPath(p);
  if (cleaned.empty() || cleaned.front() != '/') cleaned = base::AbsPath(cleaned);
  std::deque<std::string> parts;
  SplitPathParts(cleaned, parts);
  std::string prefix = "/";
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
    // A NUL byte would silently shorten the name the kernel sees, so the guard would check
    // one path and the tool open another; refuse it as the kernel refuses bad arguments.
    if (next.find('\0') != std::string::npos) return base::Fail(base::PathError("lstat", next, EINVAL));
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      int e = errno;
      if (e == ENOENT || e == ENOTDIR) {
        prefix = std::move(next);
        continue;
      }
      return base::Fail(base::PathError("lstat", next, e));
    }
    if (!S_ISLNK(st.st_mode)) {
      prefix = std::move(next);
      continue;
    }
    if (++links > kMaxLinks) return base::Fail("too many levels of symbolic links");
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(next.c_str(), target.data(), target.size());
    if (n < 0) return base::Fail(base::PathError("readlink", next, errno));
    target.resize(static_cast<size_t>(n));
    std::deque<std::string> targetParts;
    SplitPathParts(target, targetParts);
    if (!target.empty() && target.front() == '/')
      prefix.assign(1, '/');  // not = "/": GCC 12 at -O3 warns falsely (-Wrestrict)
    parts.insert(parts.begin(), targetParts.begin(), targetParts.end());
  }
  return base::CleanPath(prefix);
}

base::Result<PathGuard> NewPathGuard(std::string_view root) { return NewPathGuard(root, base::HomeDir()); }

base::Result<PathGuard> NewPathGuard(std::string_view root, std::string_view home) {
  std::string abs = base::AbsPath(root.empty() ? std::string_view(".") : root);
  if (abs.empty() || abs.front() != '/') {
    return base::Fail("cannot make workspace root " + base::Quote(root) + " absolute: current directory unknown");
  }
  PathGuard g;
  std::string real = RealPath(abs);
  g.root_ = real.empty() ? abs : base::CleanPath(real);
  if (home.empty()) return g;

  std::string cleanHome = base::AbsPath(home);
  std::string realHome = RealPath(cleanHome);
  if (realHome.empty()) realHome = cleanHome;
  g.home_ = cleanHome;
  for (std::string_view name : kSensitiveNames) {
    g.sensitiveDirs_.push_back(base::JoinPath(realHome, name));
    if (realHome != cleanHome) g.sensitiveDirs_.push_back(base::JoinPath(cleanHome, name));
  }
  for (const std::string& d : g.sensitiveDirs_) g.sensitiveDirsLower_.push_back(base::ToLower(d));
  return g;
}

std::string PathGuard::ExpandTilde(std::string_view path) const {
  if (home_.empty()) return std::string(path);
  if (path == "~") return home_;
  if (path.starts_with("~/")) return base::JoinPath(home_, path.substr(2));
  return std::string(path);
}

bool PathGuard::IsSensitive(std::string_view path) const {
  std::string cleaned = base::CleanPath(path);
  std::string last = base::BaseName(cleaned);
  for (std::string_view name : kProtectedNames) {
    if (base::EqualFold(last, name)) return true;
  }
  if (sensitiveDirsLower_.empty()) return false;
  // Any letter case: a case-folding file system under the home directory would otherwise
  // hand out ~/.SSH as the same directory. Refusing more is safe.
  std::string lower = base::ToLower(cleaned);
  for (const std::string& dir : sensitiveDirsLower_) {
    if (HasPrefixDir(dir, lower)) return true;
  }
  return false;
}

base::Status PathGuard::CheckSensitive(std::string_view path) const {
  if (!IsSensitive(path)) return {};
  return base::Fail(MakeSecurityError(std::string(protocol::code::kDenied),
                                      "access to sensitive path " + base::Quote(path) + " is denied"));
}

base::Result<std::string> PathGuard::Resolve(std::string_view path) const {
  if (base::TrimSpace(path).empty()) return root_;
  std::string expanded = ExpandTilde(path);
  std::string candidate =
      (!expanded.empty() && expanded.front() == '/') ? base::CleanPath(expanded) : base::JoinPath(root_, expanded);
  if (auto st = CheckSensitive(candidate); !st) return std::unexpected(st.error());
  auto resolved = EvalSymlinksAllowMissing(candidate);
  if (!resolved) {
    return base::Fail(MakeSecurityError(std::string(protocol::code::kPathOutOfBounds), resolved.error().Text()));
  }
  if (auto st = CheckSensitive(*resolved); !st) return std::unexpected(st.error());
  if (IsWithin(root_, *resolved)) return *resolved;
  return base::Fail(
      MakeSecurityError(std::string(protocol::code::kPathOutOfBounds),
                        "path " + base::Quote(path) + " resolves outside workspace root " + base::Quote(root_)));
}

protocol::ToolResultPayload MapPathErr(const std::string& callId, const std::string& tool, const base::Error& err,
                                       std::chrono::steady_clock::time_point start) {
  protocol::ToolResultPayload r;
  r.callId = callId;
  r.tool = tool;
  r.ok = false;
  r.durationMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  protocol::ToolError e;
  // Only a refusal of the guard itself keeps its code; one wrapped in other context is
  // an ordinary failure of whatever wrapped it.
  const SecurityError* se = err.As<SecurityError>();
  if (se != nullptr && err.Text() == se->Text()) {
    e.code = se->code;
    e.message = se->message;
  } else {
    const base::SysErrno* no = err.As<base::SysErrno>();
    bool missing = no != nullptr && (no->value == ENOENT || no->value == ENOTDIR);
    e.code = std::string(missing ? protocol::code::kNotFound : protocol::code::kExecutionError);
    e.message = err.Text();
  }
  r.error = std::move(e);
  return r;
}

}  // namespace zu::runner
