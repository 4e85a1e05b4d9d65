// The production gateway connection and runner behind the adapter's small interfaces.

#include "client/acp/gateway_conn.h"

#include <utility>

#include "runner/core/runner.h"
#include "ws/conn.h"

namespace zu::client {
namespace {

class WsGatewayConn final : public AcpGatewayConn {
 public:
  explicit WsGatewayConn(std::shared_ptr<ws::Conn> c) : conn_(std::move(c)) {}
  void OnMessage(std::function<void(const std::string&)> handler) override { conn_->OnMessage(std::move(handler)); }
  void OnClose(std::function<void()> handler) override { conn_->OnClose(std::move(handler)); }
  void StartReadLoop() override { conn_->StartReadLoop(); }
  base::Status SendText(std::string_view text) override { return conn_->SendText(text); }
  base::Status Close(uint16_t code, std::string_view reason) override { return conn_->Close(code, reason); }
  bool IsOpen() const override { return conn_->IsOpen(); }

 private:
  std::shared_ptr<ws::Conn> conn_;
};

class LocalRunnerHandle final : public AcpRunner {
 public:
  explicit LocalRunnerHandle(std::unique_ptr<runner::LocalRunner> r) : runner_(std::move(r)) {}
  void Stop() override { runner_->Stop(); }

 private:
  std::unique_ptr<runner::LocalRunner> runner_;
};

}  // namespace

base::Result<std::shared_ptr<AcpGatewayConn>> DialGateway(const std::string& url, const AcpHeaders& headers,
                                                          std::chrono::milliseconds timeout) {
  auto c = ws::Conn::Dial(url, headers, timeout);
  if (!c) return std::unexpected(c.error());
  return std::make_shared<WsGatewayConn>(std::move(*c));
}

base::Result<std::shared_ptr<AcpRunner>> StartLocalRunner(const AcpRunnerSpec& spec) {
  runner::Options o;
  o.gatewayUrl = spec.gatewayUrl;
  o.sessionId = spec.sessionId;
  o.token = spec.token;
  o.workspaceRoot = spec.workspaceRoot;
  o.autoReconnect = true;  // BackupDir stays empty: the runner's default applies
  if (spec.logFn) {
    o.logFn = [log = spec.logFn](std::string_view level, std::string_view message) {
      log(std::string(level), std::string(message));
    };
  }
  auto r = runner::New(std::move(o));
  if (!r) return std::unexpected(r.error());
  if (auto st = (*r)->Start(); !st) {
    (*r)->Stop();
    return std::unexpected(st.error());
  }
  return std::make_shared<LocalRunnerHandle>(std::move(*r));
}

}  // namespace zu::client
