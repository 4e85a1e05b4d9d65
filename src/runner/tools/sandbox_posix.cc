#include <sys/stat.h>

#include <chrono>
#include <set>

#include "base/context.h"
#include "base/strings.h"
#include "runner/security/fs_probe.h"
#include "runner/security/path_rules.h"
#include "runner/tools/command_wait.h"
#include "runner/tools/sandbox.h"
#include "runner/tools/shell.h"
#include "runner/tools/stream_capture.h"

namespace zu::runner {
namespace {

// A probe that hangs (a stuck mount, an overloaded machine) must not hold up the runner.
constexpr std::chrono::seconds kProbeTimeout{10};
constexpr int64_t kProbeStderrLimit = 4096;

// The namespaces and the base file system every confined command gets, and the probe with it.
// Capabilities are dropped because bubblewrap started by root keeps them otherwise, and with
// them the command could simply mount the file system read-write again. --new-session keeps
// the command off the user's terminal (no injected keystrokes); the process-group kill no
// longer reaches it then, but the PID namespace does: when bubblewrap is killed its init
// dies with it (--die-with-parent) and the kernel ends everything left in the namespace.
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

}  // namespace

Sandbox Sandbox::Probe(const SandboxSettings& settings) {
  Sandbox s;
  s.settings_ = settings;
  if (settings.mode == SandboxMode::kOff) return s;
  const std::string tool = FindInPath("bwrap");
  if (tool.empty()) {
    s.reason_ = "bwrap not found in PATH";
    return s;
  }
  // The same namespaces and mounts a command gets: a kernel that forbids one of them (no
  // unprivileged user namespaces, a container without mount rights) fails here already.
  ProcessSpec shell = NewShellCommand(":");
  ProcessSpec probe{.path = tool, .argv = BaseArgs(tool, settings.network), .env = SanitizedBashEnv()};
  probe.argv.emplace_back("--");
  probe.argv.push_back(shell.path);
  probe.argv.insert(probe.argv.end(), shell.argv.begin() + 1, shell.argv.end());

  StreamCapture out("stdout", kProbeStderrLimit, 0, nullptr);
  StreamCapture err("stderr", kProbeStderrLimit, 0, nullptr);
  ChildProcess proc;
  if (auto st = proc.Start(probe); !st) {
    s.reason_ = "bwrap does not start: " + st.error().Text();
    return s;
  }
  const base::Context ctx = base::Context::Background().WithTimeout(kProbeTimeout);
  const CommandOutcome outcome = WaitCommand(proc, out, err, ctx);
  ctx.Cancel();
  if (outcome.ctxEnded) {
    s.reason_ = "bwrap did not finish a trial run";
  } else if (outcome.exitCode != 0) {
    std::string line = FirstLine(err.Bytes());
    s.reason_ = "bwrap does not work here: " + (line.empty() ? "exit code " + std::to_string(outcome.exitCode) : line);
  } else {
    s.confines_ = true;
    s.tool_ = tool;
  }
  return s;
}

ProcessSpec Sandbox::Wrap(ProcessSpec spec, const PathGuard& guard) const {
  if (!confines_) return spec;
  std::vector<std::string> a = BaseArgs(tool_, settings_.network);

  // Mounted in this order: the extras, the workspace, then the hidden places, so that a
  // credential inside a writable place (or inside the workspace) is still covered.
  const std::vector<std::string> writable = settings_.writable.value_or(DefaultSandboxWritable());
  for (const std::string& w : writable) {
    const std::string path = guard.ExpandTilde(w);
    struct stat st {};
    // Missing places stay missing: bubblewrap cannot make a mount point in a read-only tree.
    if (!IsAbsolutePath(path) || ::stat(path.c_str(), &st) != 0) continue;
    Append(a, {"--bind", path, path});
  }
  Append(a, {"--bind", guard.WorkspaceRoot(), guard.WorkspaceRoot()});

  std::set<std::string> hidden;
  for (const std::string& place : guard.SensitiveDirs()) {
    struct stat st {};
    if (::stat(place.c_str(), &st) != 0) continue;
    // The guard lists the home both as given and with its links resolved.
    std::string real = RealPathOrEmpty(place);
    if (!hidden.insert(real.empty() ? place : real).second) continue;
    if (S_ISDIR(st.st_mode)) {
      Append(a, {"--tmpfs", place, "--remount-ro", place});
    } else {
      // The null device reads as an empty file. A plain bind would carry "nodev" and make the
      // file unreadable instead, which tools that look for it optionally treat as an error;
      // writes to it are discarded.
      Append(a, {"--dev-bind", "/dev/null", place});
    }
  }

  if (!spec.dir.empty()) Append(a, {"--chdir", spec.dir});
  a.emplace_back("--");
  a.push_back(spec.path);
  a.insert(a.end(), spec.argv.begin() + (spec.argv.empty() ? 0 : 1), spec.argv.end());
  spec.path = tool_;
  spec.argv = std::move(a);
  return spec;
}

}  // namespace zu::runner
