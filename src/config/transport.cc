#include "config/transport.h"

#include <boost/url/ipv4_address.hpp>
#include <boost/url/ipv6_address.hpp>

#include <cstring>

#include "base/env.h"
#include "base/strings.h"
#include "base/url.h"

namespace zu::config {
namespace {

// Splits "host:port" or "[v6]:port"; false when the text is not of that form.
bool SplitHostPort(std::string_view s, std::string& host) {
  if (!s.empty() && s.front() == '[') {
    size_t close = s.find(']');
    if (close == std::string_view::npos || close + 1 >= s.size() || s[close + 1] != ':') return false;
    host = std::string(s.substr(1, close - 1));
    return true;
  }
  size_t colon = s.find(':');
  if (colon == std::string_view::npos || s.find(':', colon + 1) != std::string_view::npos) return false;
  host = std::string(s.substr(0, colon));
  return true;
}

base::Result<std::string> CanonicalHostPort(const base::Url& u) {
  std::string host = base::ToLower(base::TrimSpace(u.hostname));
  if (host.empty()) return base::Fail("missing host");
  std::string port = u.port;
  const std::string scheme = base::ToLower(u.scheme);
  if (port.empty()) {
    if (scheme == "ws" || scheme == "http")
      port = "80";
    else if (scheme == "wss" || scheme == "https")
      port = "443";
  }
  if (port.empty()) return host;
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + port;
  return host + ":" + port;
}

}  // namespace

bool IsLoopbackHost(std::string_view hostIn) {
  std::string_view trimmed = base::TrimSpace(hostIn);
  if (trimmed.empty()) return false;
  std::string host;
  if (!SplitHostPort(trimmed, host)) {
    std::string_view h = trimmed;
    if (!h.empty() && h.back() == ']') h.remove_suffix(1);
    if (!h.empty() && h.front() == '[') h.remove_prefix(1);
    host = std::string(h);
  }
  if (base::EqualFold(host, "localhost")) return true;
  // Address literals in the strict RFC 3986 forms (no leading zeros, no zone), as
  // inet_pton reads them; parsed here so every platform takes the same texts.
  if (auto v4 = boost::urls::parse_ipv4_address(host)) return (v4->to_uint() >> 24) == 127;
  if (auto v6 = boost::urls::parse_ipv6_address(host)) {
    if (v6->is_loopback()) return true;
    if (v6->is_v4_mapped()) return v6->to_bytes()[12] == 127;
  }
  return false;
}

base::Status CheckTransport(std::string_view url, bool insecure) {
  auto u = base::ParseUrl(base::TrimSpace(url));
  if (!u) return base::Fail(base::Error::Wrap("invalid URL " + base::Quote(url) + ": ", u.error()));
  if (base::TrimSpace(u->hostPort).empty()) return base::Fail("URL " + base::Quote(url) + " is missing host");
  const std::string scheme = base::ToLower(u->scheme);
  if (scheme == "wss" || scheme == "https") return {};
  if (scheme == "ws" || scheme == "http") {
    if (IsLoopbackHost(u->hostPort) || insecure) return {};
    return base::Fail("refusing plaintext " + scheme + ":// to non-loopback host " + base::Quote(u->hostPort) +
                      " (use https/wss, or pass --insecure / ZU_INSECURE=1)");
  }
  return base::Fail("unsupported URL scheme " + base::Quote(u->scheme));
}

base::Status ValidateWsUrl(std::string_view gateway, std::string_view wsUrl) {
  auto g = base::ParseUrl(base::TrimSpace(gateway));
  if (!g) return base::Fail(base::Error::Wrap("invalid gateway URL: ", g.error()));
  auto w = base::ParseUrl(base::TrimSpace(wsUrl));
  if (!w) return base::Fail(base::Error::Wrap("invalid ws_url: ", w.error()));
  const std::string ws = base::ToLower(w->scheme);
  if (ws != "ws" && ws != "wss") return base::Fail("ws_url must use ws or wss scheme, got " + base::Quote(ws));
  const std::string gs = base::ToLower(g->scheme);
  if ((gs == "wss" || gs == "https") && ws != "wss") {
    return base::Fail("ws_url downgraded scheme from " + gs + " to " + ws);
  }
  auto gc = CanonicalHostPort(*g);
  if (!gc) return base::Fail(base::Error::Wrap("invalid gateway host: ", gc.error()));
  auto wc = CanonicalHostPort(*w);
  if (!wc) return base::Fail(base::Error::Wrap("invalid ws_url host: ", wc.error()));
  if (*gc != *wc) {
    return base::Fail("ws_url host " + base::Quote(*wc) + " does not match configured gateway " + base::Quote(*gc));
  }
  return {};
}

bool AllowInsecure(bool insecureFlag) {
  if (insecureFlag) return true;
  for (const char* name : {"ZU_INSECURE", "DREL_INSECURE"}) {
    const std::string raw = base::Getenv(name);  // TrimSpace returns a view into it
    std::string_view v = base::TrimSpace(raw);
    if (v == "1" || base::EqualFold(v, "true")) return true;
  }
  return false;
}

}  // namespace zu::config
