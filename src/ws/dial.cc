/*
 * Turns a URL into a ready connection in a fixed order: parse the target, connect TCP, wrap it in
 * TLS if the target asks for it, then run the HTTP upgrade over whichever transport resulted. A
 * failing step returns its error at once, so a Conn exists only after the server's answer was
 * accepted.
 */
#include <memory>

#include "ws/buffered_reader.h"
#include "ws/conn.h"
#include "ws/handshake.h"
#include "ws/socket.h"
#include "ws/tls.h"
#include "ws/url.h"

namespace zu::ws {

base::Result<std::shared_ptr<Conn>> Conn::Dial(std::string_view url,
                                               const std::vector<std::pair<std::string, std::string>>& headers,
                                               std::chrono::milliseconds timeout) {
  if (timeout <= std::chrono::milliseconds::zero()) timeout = std::chrono::seconds(10);
  auto target = ParseDialTarget(url);
  if (!target) return base::Fail(target.error());

  // WebSocket connections go straight to the gateway: no proxy, whatever the environment says.
  const Deadline connectDeadline = Clock::now() + timeout;
  auto sock = ConnectTcp(target->host, target->port, connectDeadline);
  if (!sock) return base::Fail(sock.error());
  std::unique_ptr<Transport> transport;
  if (target->tls) {
    auto tls = TlsTransport::Handshake(std::move(*sock), target->host, connectDeadline);
    if (!tls) return base::Fail(tls.error());
    transport = std::move(*tls);
  } else {
    transport = std::make_unique<TcpTransport>(std::move(*sock));
  }

  // The upgrade gets a budget of its own: connecting and TLS share the first deadline, so with the
  // default a dial may take close to 20 seconds, not 10.
  const Deadline deadline = Clock::now() + timeout;
  const std::string key = NewHandshakeKey();
  auto request = BuildHandshakeRequest(*target, key, headers);
  if (!request) {
    (void)transport->Close();
    return base::Fail(request.error());
  }
  if (auto st = transport->Write(*request, deadline); !st) {
    (void)transport->Close();
    return base::Fail(st.error());
  }
  auto reader = std::make_unique<BufferedReader>(*transport);
  reader->SetDeadline(deadline);
  if (auto st = ReadHandshakeResponse(*reader, key); !st) {
    (void)transport->Close();
    return base::Fail(st.error());
  }
  // Without this the handshake's deadline would stay in force for the frames and end the
  // connection soon after the dial.
  reader->SetDeadline(std::nullopt);
  return std::make_shared<Conn>(Key{}, std::move(transport), std::move(reader), true);
}

}  // namespace zu::ws
