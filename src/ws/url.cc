#include "ws/url.h"

#include <boost/url/parse.hpp>

#include "base/strings.h"

namespace zu::ws {

base::Result<DialTarget> ParseDialTarget(std::string_view url) {
  auto parsed = boost::urls::parse_uri_reference(url);
  if (!parsed) return base::Fail("parse " + base::Quote(url) + ": " + parsed.error().message());
  const boost::urls::url_view& u = *parsed;

  DialTarget t;
  const std::string scheme(u.scheme());
  const std::string lower = base::ToLower(scheme);
  if (lower == "ws" || lower == "http") {
    t.port = "80";
  } else if (lower == "wss" || lower == "https") {
    t.tls = true;
    t.port = "443";
  } else {
    return base::Fail("unsupported websocket scheme " + base::Quote(scheme));
  }
  if (!u.has_authority() || u.encoded_host().empty()) return base::Fail("ws: URL " + base::Quote(url) + " has no host");

  t.host = std::string(u.encoded_host_address());
  t.hostHeader = std::string(u.encoded_host_and_port());
  if (u.has_port() && !u.port().empty()) t.port = std::string(u.port());
  t.requestTarget = u.encoded_path().empty() ? "/" : std::string(u.encoded_path());
  if (u.has_query()) t.requestTarget += "?" + std::string(u.encoded_query());
  return t;
}

}  // namespace zu::ws
