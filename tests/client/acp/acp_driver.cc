// Runs the IDE adapter on standard input and output against a gateway, for tests that drive
// it as an IDE would (the ACP client library in tests/e2e/acp).
// Usage: acp_driver --gateway URL --session ID [--token T] [--runner-token T]
//                   [--workspace DIR] [--runner]

#include <cstdio>
#include <cstring>
#include <string>

#include "client/acp/acp_adapter.h"
#include "cmd/zu/runner_start.h"

int main(int argc, char** argv) {
  zu::client::AcpOptions o;
  o.startRunner = zu::cmd::StartAcpRunner;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "acp_driver: %s needs a value\n", arg.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (arg == "--gateway") {
      o.endpoint.wsUrl = value();
    } else if (arg == "--session") {
      o.endpoint.sessionId = value();
    } else if (arg == "--token") {
      o.endpoint.token = value();
    } else if (arg == "--runner-token") {
      o.runnerToken = value();
    } else if (arg == "--workspace") {
      o.workspaceRoot = value();
    } else if (arg == "--runner") {
      o.enableRunner = true;
    } else {
      std::fprintf(stderr, "acp_driver: unknown argument %s\n", arg.c_str());
      return 2;
    }
  }
  auto adapter = zu::client::NewAcpAdapter(std::move(o));
  auto st = adapter->Run();
  if (!st) {
    std::fprintf(stderr, "acp_driver: %s\n", st.error().Text().c_str());
    return 1;
  }
  return 0;
}
