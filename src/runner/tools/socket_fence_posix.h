#pragma once
// Keeps sandboxed commands away from the host's Unix sockets that the file system view cannot
// hide: abstract sockets (X11, the session bus on some systems, the container runtimes) live in
// the network namespace, which commands share with the host while the network is on.

#include "base/error.h"

namespace zu::runner {

enum class SocketFence {
  // The kernel scopes abstract sockets to the sandbox (Landlock): commands still use Unix
  // sockets among themselves and at paths they can see, such as in the workspace.
  kAbstractScope,
  // An older kernel: commands cannot make a Unix socket at all (socket pairs still work).
  kNoUnixSockets,
};

// Fences off this process and everything it starts from then on, with the narrowest fence the
// kernel offers. Sets no_new_privs, which both ways require.
base::Result<SocketFence> FenceOffHostSockets();

// Each fence on its own, so that both can be checked on a kernel that offers the first.
base::Status ScopeAbstractUnixSockets();
base::Status RefuseUnixSockets();

}  // namespace zu::runner
