// The production gateway connection behind the adapter's small interface.

#include "client/acp/gateway_conn.h"

#include <utility>

#include "ws/conn.h"

namespace zu::client {
namespace {

// Each call is forwarded unchanged to the WebSocket connection. The wrapper holds a shared
// reference, so that connection object lives at least as long as the wrapper does.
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

}  // namespace

base::Result<std::shared_ptr<AcpGatewayConn>> DialWsConn(const std::string& url, const AcpHeaders& headers,
                                                         std::chrono::milliseconds timeout) {
  auto c = ws::Conn::Dial(url, headers, timeout);
  // A failed dial is wrapped again because this function's result holds a different value type.
  // The error itself passes through unchanged, so the caller can report the dial's own text, and
  // no wrapper is ever built around a missing connection.
  if (!c) return std::unexpected(c.error());
  return std::make_shared<WsGatewayConn>(std::move(*c));
}

}  // namespace zu::client
