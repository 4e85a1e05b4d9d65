#pragma once
// Confining the Bash tool's commands: the same promise the path guard gives the file tools
// (the workspace, never the user's credentials) kept for whatever a shell command does.
// A runner starts one sandbox when it starts, which also tells whether the platform can
// confine commands; every call then runs its command in it or is refused. One
// implementation per platform.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "runner/security/path_guard.h"
#include "runner/tools/process.h"
#include "runner/tools/shell.h"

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
  // Places hidden besides the built-in ones ("~/" allowed).
  std::vector<std::string> hidden;
  // Variables passed to commands although their names look secret or lead to the user's agents.
  std::vector<std::string> envAllow;
  // The workspace's .git/hooks, .git/config and .git/info/attributes run or steer what git does
  // later, outside any sandbox: they are read-only to commands, and Write and Edit refuse
  // them, unless this is set.
  bool gitWritable = false;
};

// The places besides the workspace commands may write when the user names none: none. A
// writable cache is code the user runs later (a package's build script, a tool's own binary),
// so each one is the user's choice.
std::vector<std::string> DefaultSandboxWritable();

// What commands must not see, as it exists now: the guard's sensitive places and zu's own,
// the other credentials, histories, keyrings and browser profiles under the home, and the
// user's extra places; each once, by its real path, none inside another.
std::vector<std::string> HiddenPlaces(const SandboxSettings& settings, const PathGuard& guard);

// The sandbox starts its commands through this very binary, run inside it with a hidden
// first argument: a program that runs Bash commands calls this first thing in main and
// returns what it gives, when it gives something.
std::optional<int> SandboxHostMain(int argc, char** argv);

class Sandbox {
 public:
  // Confines nothing and refuses nothing: commands run as they always did.
  Sandbox() = default;

  // Starts the sandbox a runner's commands run in, confined to `guard`'s workspace with the
  // guard's sensitive places under its home hidden; it ends with the last copy of this.
  // Never fails: when commands cannot be confined, the reason is kept.
  static Sandbox Start(const SandboxSettings& settings, const PathGuard& guard);
  // Whether commands can be confined with `settings`, for a report: a sandbox started with no
  // workspace, ended again at once.
  static Sandbox Probe(const SandboxSettings& settings);

  SandboxMode Mode() const { return settings_.mode; }
  bool Confines() const { return confines_; }
  // Strict mode without a sandbox: no command may run.
  bool RefusesCommands() const { return settings_.mode == SandboxMode::kStrict && !confines_; }
  // Why commands are not confined; "" when they are or the mode is off.
  const std::string& Unavailable() const { return reason_; }

  // Starts `spec` as `process`: inside the sandbox when it confines, else as the runner's
  // own child. A sandbox that has died since the last command, or whose hidden and writable
  // places have changed (a credential directory created since), is started afresh, once;
  // when that fails the command is not run and the error says why.
  base::Status StartCommand(ChildProcess& process, const ProcessSpec& spec) const;

  // The environment a command gets.
  std::vector<std::string> CommandEnvironment() const { return SanitizedBashEnv(settings_.envAllow); }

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
  std::string reason_;
  // The running sandbox, shared by copies; only where commands are confined.
  struct Live;
  std::shared_ptr<Live> live_;
};

}  // namespace zu::runner
