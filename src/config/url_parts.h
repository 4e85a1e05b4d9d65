#pragma once
// The pieces of a URL that the transport checks compare, from an RFC 3986 parser.

#include <string>
#include <string_view>

#include "base/error.h"

namespace zu::config {

struct UrlParts {
  std::string scheme;    // as written
  std::string hostPort;  // host part as written, with its port and IPv6 brackets
  std::string hostname;  // without brackets and port
  std::string port;      // as written, "" when absent
  bool hasAuthority = false;
};

// Parses absolute URLs and references alike; a text without "scheme://" has no host.
base::Result<UrlParts> ParseUrl(std::string_view text);

}  // namespace zu::config
