#include "cmd/zu/runner_start.h"

#include "cmd/zu/acp_dispatch.h"

#include <utility>

namespace zu::cmd {
namespace {

class LocalRunnerHandle final : public client::AcpRunner {
 public:
  explicit LocalRunnerHandle(std::unique_ptr<runner::LocalRunner> r) : runner_(std::move(r)) {}
  void CancelRunning() override { runner_->CancelRunning(); }
  void Stop() override { runner_->Stop(); }

 private:
  std::unique_ptr<runner::LocalRunner> runner_;
};

}  // namespace

runner::Options SessionRunnerOptions(gateway::SessionEndpoint endpoint, std::string workspace, base::LogFn logFn) {
  runner::Options o;
  o.endpoint = std::move(endpoint);
  o.workspaceRoot = std::move(workspace);
  o.autoReconnect = true;  // BackupDir stays empty: the runner's default applies
  o.logFn = std::move(logFn);
  return o;
}

base::Result<std::shared_ptr<client::AcpRunner>> StartAcpRunner(const client::AcpRunnerSpec& spec,
                                                                const runner::SandboxSettings& sandbox) {
  runner::Options o = SessionRunnerOptions(spec.endpoint, spec.workspaceRoot, spec.logFn);
  o.sandbox = sandbox;
  o.observer.started = spec.callStarted;
  o.observer.ended = spec.callEnded;
  if (spec.callOutput || spec.readText) o.dispatch = AcpDispatcher(spec.callOutput, spec.readText);
  auto r = runner::New(std::move(o));
  if (!r) return base::Fail(r.error());
  if (auto st = (*r)->Start(); !st) {
    (*r)->Stop();
    return base::Fail(st.error());
  }
  return std::make_shared<LocalRunnerHandle>(std::move(*r));
}

}  // namespace zu::cmd
