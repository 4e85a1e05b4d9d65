#include "ws/url.h"

#include "base/strings.h"
#include "base/url.h"

namespace zu::ws {

base::Result<DialTarget> ParseDialTarget(std::string_view url) {
  auto u = base::ParseUrl(url);
  if (!u) return base::Fail(u.error());

  DialTarget t;
  const std::string lower = base::ToLower(u->scheme);
  if (lower == "ws" || lower == "http") {
    t.port = "80";
  } else if (lower == "wss" || lower == "https") {
    t.tls = true;
    t.port = "443";
  } else {
    return base::Fail("unsupported websocket scheme " + base::Quote(u->scheme));
  }
  if (u->host.empty()) return base::Fail("ws: URL " + base::Quote(url) + " has no host");

  t.host = u->hostname;
  t.hostHeader = u->hostPort;
  if (!u->port.empty()) t.port = u->port;
  t.requestTarget = u->path.empty() ? "/" : u->path;
  if (u->query) t.requestTarget += "?" + *u->query;
  return t;
}

}  // namespace zu::ws
