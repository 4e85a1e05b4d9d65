#include "config/url_parts.h"

#include <boost/url/parse.hpp>

#include "base/strings.h"

namespace zu::config {

base::Result<UrlParts> ParseUrl(std::string_view text) {
  auto r = boost::urls::parse_uri_reference(text);
  if (!r) return base::Fail("parse " + base::Quote(text) + ": " + r.error().message());
  const boost::urls::url_view& u = *r;
  UrlParts p;
  p.scheme = std::string(u.scheme());
  p.hasAuthority = u.has_authority();
  if (p.hasAuthority) {
    p.hostPort = std::string(u.encoded_host_and_port());
    p.hostname =
        u.host_type() == boost::urls::host_type::ipv6 ? std::string(u.host_address()) : std::string(u.encoded_host());
    if (u.host_type() == boost::urls::host_type::ipvfuture) p.hostname = std::string(u.host_address());
    p.port = std::string(u.port());
  }
  return p;
}

}  // namespace zu::config
