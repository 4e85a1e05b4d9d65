#pragma once
// The local tool runner of one session, set up in one place for the interactive commands
// and for the IDE adapter.

#include <memory>
#include <string>

#include "base/error.h"
#include "base/log.h"
#include "client/acp/gateway_conn.h"
#include "gateway/endpoint.h"
#include "runner/core/runner.h"

namespace zu::cmd {

// Reconnecting, in the default backup directory; the real dispatcher and waits.
runner::Options SessionRunnerOptions(gateway::SessionEndpoint endpoint, std::string workspace, base::LogFn logFn);

// What the IDE adapter starts a runner with: creates and starts one, stops it again when the
// start fails, and returns either step's error unchanged.
// Its commands run in `sandbox`.
base::Result<std::shared_ptr<client::AcpRunner>> StartAcpRunner(const client::AcpRunnerSpec& spec,
                                                                const runner::SandboxSettings& sandbox);

}  // namespace zu::cmd
