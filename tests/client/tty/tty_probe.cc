// Runs the terminal client on this process's own standard input and output, so a test can
// end it the way a user's system would (signals) and look at the terminal afterwards.
// Usage: client_tty_probe GATEWAY_URL SESSION_ID [TOKEN]
// Exit codes: 0 after a normal end, 1 when Run failed, 3 when detached, 4 when exited.

#include <cstdio>
#include <string>

#include "client/tty/tty.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s GATEWAY_URL SESSION_ID [TOKEN]\n", argv[0]);
    return 2;
  }
  zu::client::TtyOptions opts;
  opts.gatewayUrl = argv[1];
  opts.sessionId = argv[2];
  if (argc > 3) opts.token = argv[3];
  auto client = zu::client::NewTtyClient(opts);
  auto st = client->Run();
  if (!st) {
    std::fprintf(stderr, "run: %s\n", st.error().Text().c_str());
    return 1;
  }
  if (client->Detached()) return 3;
  if (client->Exited()) return 4;
  return 0;
}
