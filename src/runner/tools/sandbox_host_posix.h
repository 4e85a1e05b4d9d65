#pragma once
// The conversation between the runner and the small process that starts its commands inside
// a sandbox that stays up for the whole session (this binary again, started by bubblewrap
// with the host argument). The host reads the control socket: each message there carries the
// descriptors of one command, its standard output, its standard error and its link, a
// stream socket of its own. On the link the runner sends the command itself; the host
// answers whether it started, then its wait status once it has exited. A byte from the
// runner on the link, or the link closing, ends the command's whole tree.

#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/unique_fd.h"
#include "runner/tools/process.h"

namespace zu::runner {

// The first argument that makes this binary the host, and where it finds its end of the
// control socket.
inline constexpr std::string_view kSandboxHostArg = "--zu-sandbox-host";
inline constexpr int kHostControlFd = 3;
// The argument after it for a host inside the sandbox: it fences off the host's Unix sockets
// before it starts any command.
inline constexpr std::string_view kFenceSocketsArg = "--fence-sockets";
// What the host sends on the control socket once it is ready for commands.
inline constexpr char kHostReady = 'R';

// The host behind a control socket is gone (killed, or its sandbox ended): nothing was started.
inline const base::Sentinel kSandboxHostGone{"sandbox host gone"};

// Hands `spec` to the host behind `control`, with `out` and `err` as the command's standard
// output and error (standard input is empty), and waits until it has started. `link` is then
// the command's link. An exec failure carries base::SysErrno as a local start would.
base::Status SendCommandToHost(int control, const ProcessSpec& spec, int out, int err, base::UniqueFd& link);

// Blocks for the command's wait status; nullopt when the host went away before reporting it.
std::optional<int> ReadHostWaitStatus(int link);

// Asks the host to end the command's whole tree. Safe beside a ReadHostWaitStatus on another
// thread, and after the command has ended (its leftovers are ended then).
void AskHostToKill(int link);

// The host's main loop on `control`; returns when the runner has closed (or shut down) its
// end and the commands already started have ended. With `fenceSockets`, a host that cannot
// fence says why on its standard error and ends before it is ready.
int RunSandboxHost(int control, bool fenceSockets);

}  // namespace zu::runner
