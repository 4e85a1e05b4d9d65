#include "cmd/zu/usage.h"

namespace zu::cmd {

std::string UsageText() {
  std::string text = "zu v";
  text += kVersion;
  text += R"( — Native Claude Code Client

Daily Usage:
  zu                      Start native interactive Claude Code TUI in current directory (Ctrl+] to detach)
  zu ls                   List active sessions on vost-server
  zu kill [session-id]    Stop one session, or all of your sessions
  zu attach [session-id]  Return to a session you detached from or lost the connection to
  zu status               Check connection & server health

Setup (once per machine):
  zu login --auth-url <url>          WeChat QR sign-in (add --gateway wss://host/ws to save the server)
  zu login                           Reuse the saved auth URL and sign in again
  zu logout                          Remove local credentials (~/.zu/auth.json)
    (On the same machine as vost-server, zu auto-discovers ~/.vost-daze/server.json!)

Options:
  -w, --workspace <dir>   Local project root for tool execution (default: current directory)
  -c, --config <path>     Custom config path (default: ~/.zu/config.json)
  --simple                Use lightweight non-PTY REPL instead of full TUI
  --no-runner             Connect UI only without starting local tool runner
  --auth-url <url>        Auth service base URL for "zu login" (or ZU_AUTH_URL)
  --gateway <wss://...>   vost-server address to remember
  --insecure              Allow plaintext http:// / ws:// to non-loopback hosts (or ZU_INSECURE=1)
  --no-qr                 Print the login URL instead of drawing a QR code
  --yes                   Skip the "is this you?" confirmation after scanning
  -h, --help              Show help
  -v, --version           Show version
)";
  return text;
}

}  // namespace zu::cmd
