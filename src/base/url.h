#pragma once
// URLs taken apart by one RFC 3986 parser: service base URLs, the gateway's address, the
// WebSocket URLs a session is dialled at, and the transport checks all read them here.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zu::base {

// The pieces of a URL reference, each as written (escapes kept).
struct Url {
  std::string scheme;                   // "" for a reference without one
  bool hasAuthority = false;            // "//" follows the scheme
  std::string authority;                // user information, host and port
  std::string hostPort;                 // host part with its port and IPv6 brackets
  std::string host;                     // without the port; IPv6 keeps its brackets
  std::string hostname;                 // without brackets and port
  std::string port;                     // "" when absent
  std::string path;                     // may be empty
  std::optional<std::string> query;     // without "?"; absent when the URL has no "?"
  std::optional<std::string> fragment;  // without "#"; absent when the URL has no "#"
};

// Parses absolute URLs and references alike; a text without "scheme://" has no host. The
// error text is `parse "TEXT": reason`.
[[nodiscard]] Result<Url> ParseUrl(std::string_view text);

// A service base URL taken apart: the scheme in lower case, the host (may be empty) and
// the URL written back with the lower-case scheme and without trailing "/".
struct BaseUrl {
  std::string scheme;
  std::string host;
  std::string text;
};

// Parses `text` (already trimmed) as a URL reference; fails only on syntax, so callers
// word their own refusals of the scheme and the host. The error text is
// `parse "TEXT": reason`.
[[nodiscard]] Result<BaseUrl> ParseBaseUrl(std::string_view text);

// Trims and parses the base URL of an HTTP service and requires http(s) and a host. The
// errors name the layer and the URL: "{layer}invalid {noun}: cause", "{layer}{noun} must
// be http(s), got \"ws\"", "{layer}{noun} missing host".
[[nodiscard]] Result<BaseUrl> ParseServiceUrl(std::string_view text, std::string_view layer, std::string_view noun);

}  // namespace zu::base
