#pragma once
// Confining the Bash tool's commands: the same promise the path guard gives the file tools
// (the workspace, never the user's credentials) kept for whatever a shell command does.
// Whether the platform can confine commands is probed once, when a runner starts; every
// call then wraps its command or is refused. One implementation per platform.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runner/security/path_guard.h"
#include "runner/tools/process.h"

namespace zu::runner {

// kAuto confines when it can and runs as before otherwise (with one warning); kStrict refuses
// every command it cannot confine; kOff never confines.
enum class SandboxMode { kAuto, kStrict, kOff };

// "auto", "strict" or "off", exactly; nullopt for anything else.
std::optional<SandboxMode> ParseSandboxMode(std::string_view text);

struct SandboxSettings {
  SandboxMode mode = SandboxMode::kAuto;
  bool network = true;  // false: the command sees no network, not even the host's loopback
  // Places besides the workspace the command may write ("~/" allowed); those that do not
  // exist are left read-only. nullopt selects DefaultSandboxWritable().
  std::optional<std::vector<std::string>> writable;
};

// The caches that everyday builds, package installs and version control write to.
std::vector<std::string> DefaultSandboxWritable();

class Sandbox {
 public:
  // Confines nothing and refuses nothing: commands run as they always did.
  Sandbox() = default;

  // Finds out once whether commands can be confined with `settings`. Never fails: when they
  // cannot, the reason is kept.
  static Sandbox Probe(const SandboxSettings& settings);

  SandboxMode Mode() const { return settings_.mode; }
  bool Confines() const { return confines_; }
  // Strict mode without a sandbox: no command may run.
  bool RefusesCommands() const { return settings_.mode == SandboxMode::kStrict && !confines_; }
  // Why commands are not confined; "" when they are or the mode is off.
  const std::string& Unavailable() const { return reason_; }

  // `spec` rewritten to run confined to `guard`'s workspace, with the guard's sensitive
  // places under its home hidden; `spec` itself when nothing is confined.
  ProcessSpec Wrap(ProcessSpec spec, const PathGuard& guard) const;

  // The text after "sandbox: " in the status report.
  std::string Summary() const;
  // The one line a session prints on standard error when auto mode found no sandbox; "" when
  // there is nothing to warn about.
  std::string Warning() const;
  // The tool error message of a refused command.
  std::string RefusalMessage() const;

 private:
  SandboxSettings settings_;
  bool confines_ = false;
  // Set where the platform has no sandbox at all: auto mode then runs as before, silently.
  bool platformHasNone_ = false;
  std::string tool_;  // the confining program
  std::string reason_;
};

}  // namespace zu::runner
