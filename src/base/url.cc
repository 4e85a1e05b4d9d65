/*
 * Parses URLs with Boost.URL in three layers, each passing failures up to its caller. ParseUrl
 * copies the parts into strings, as the parsed view only points into the caller's text, and on
 * failure has FaultOf scan the raw text for a cause to name. ParseBaseUrl lower-cases the scheme
 * and drops trailing slashes. ParseServiceUrl trims blanks first, then insists on http or https
 * and a host.
 */
#include "base/url.h"

#include <boost/url/parse.hpp>

#include "base/strings.h"

namespace zu::base {
namespace {

bool IsSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Passing here does not accept a URL: ParseUrl has already decided to fail, and this only settles
// whether the byte gets the blame.
bool IsHostChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos ||
         static_cast<unsigned char>(c) >= 0x80;
}

std::string BadHostChar(std::string_view host) {
  for (char ch : host) {
    if (!IsHostChar(ch)) return "invalid character " + Quote(std::string(1, ch)) + " in host name";
  }
  return "";
}

// The parser only says where it stopped; users are told which rule the text breaks, in the
// words they see for every URL zu reads. "" when none of these rules is the cause.
std::string FaultOf(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return "invalid control character in URL";
  }
  std::string_view rest = text;
  const size_t colon = text.find(':');
  const size_t delim = text.find_first_of("/?#");
  // A colon ends a scheme only if it comes before the first '/', '?' or '#'; "a/b:c" has no
  // scheme.
  if (colon != std::string_view::npos && (delim == std::string_view::npos || colon < delim)) {
    if (colon == 0) return "missing protocol scheme";
    for (size_t i = 0; i < colon; ++i) {
      if (!IsSchemeChar(text[i], i == 0)) return "first path segment in URL cannot contain colon";
    }
    rest = text.substr(colon + 1);
  }
  if (!rest.starts_with("//")) return "";
  std::string_view authority = rest.substr(2);
  authority = authority.substr(0, std::min(authority.find_first_of("/?#"), authority.size()));
  // User information goes first, or the colon in "u:p@h" would be taken for the start of a port.
  if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view port;
  if (authority.starts_with('[')) {
    // An IPv6 address has colons of its own, so the port is looked for after the bracket:
    // "[::1]:80" leaves ":80".
    const size_t close = authority.find(']');
    if (close == std::string_view::npos) return "missing ']' in host";
    port = authority.substr(close + 1);
    if (!port.empty() && port.front() != ':') return "invalid port " + Quote(port) + " after host";
  } else {
    const size_t c = authority.rfind(':');
    if (c != std::string_view::npos) port = authority.substr(c);
    // Without a colon c is npos, and substr takes the whole authority.
    if (std::string bad = BadHostChar(authority.substr(0, c)); !bad.empty()) return bad;
  }
  // Index 0 is the colon itself, so "h:" passes, while "h:8x" is reported with ":8x".
  for (size_t i = 1; i < port.size(); ++i) {
    if (port[i] < '0' || port[i] > '9') return "invalid port " + Quote(port) + " after host";
  }
  return "";
}

}  // namespace

Result<Url> ParseUrl(std::string_view text) {
  auto r = boost::urls::parse_uri_reference(text);
  // Boost.URL 1.81 lets a path follow the authority without its "/" ("http://h:abc/" reads
  // as host "h", path "abc/"); the grammar allows only an empty path or one starting there.
  const bool strayPath = r && r->has_authority() && !r->encoded_path().empty() && !r->encoded_path().starts_with('/');
  if (!r || strayPath) {
    std::string why = FaultOf(text);
    if (why.empty()) why = r ? "unexpected text after the host" : r.error().message();
    return Fail("parse " + Quote(text) + ": " + why);
  }
  const boost::urls::url_view& u = *r;
  Url out;
  out.scheme = std::string(u.scheme());
  out.hasAuthority = u.has_authority();
  if (out.hasAuthority) {
    out.authority = std::string(u.encoded_authority());
    out.hostPort = std::string(u.encoded_host_and_port());
    out.host = std::string(u.encoded_host());
    out.hostname = std::string(u.encoded_host_address());
    out.port = std::string(u.port());
  }
  out.path = std::string(u.encoded_path());
  if (u.has_query()) out.query = std::string(u.encoded_query());
  if (u.has_fragment()) out.fragment = std::string(u.encoded_fragment());
  return out;
}

Result<BaseUrl> ParseBaseUrl(std::string_view text) {
  auto u = ParseUrl(text);
  if (!u) return Fail(u.error());
  BaseUrl out;
  out.scheme = ToLower(u->scheme);
  out.host = u->host;
  std::string written = out.scheme + std::string(text.substr(out.scheme.size()));
  while (!written.empty() && written.back() == '/') written.pop_back();
  out.text = std::move(written);
  return out;
}

Result<BaseUrl> ParseServiceUrl(std::string_view text, std::string_view layer, std::string_view noun) {
  const std::string prefix = std::string(layer) + std::string(noun);
  auto parsed = ParseBaseUrl(TrimSpace(text));
  if (!parsed) return Fail(Error::Wrap(std::string(layer) + "invalid " + std::string(noun) + ": ", parsed.error()));
  if (parsed->scheme != "http" && parsed->scheme != "https") {
    return Fail(prefix + " must be http(s), got " + Quote(parsed->scheme));
  }
  // "http:/x" is valid by the grammar but has no authority, so the host needs its own check.
  if (parsed->host.empty()) return Fail(prefix + " missing host");
  return parsed;
}

}  // namespace zu::base
