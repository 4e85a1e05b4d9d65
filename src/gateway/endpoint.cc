#include "gateway/endpoint.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "base/strings.h"
#include "base/url.h"
#include "protocol/types.h"

namespace zu::gateway {
namespace {

// Query values keyed by name; several values of one name keep their order.
using FormValues = std::map<std::string, std::vector<std::string>>;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Form decoding: "+" is a blank, "%XX" a byte; a malformed escape spoils the whole text.
std::optional<std::string> FormUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= s.size()) return std::nullopt;
      const int hi = HexValue(s[i + 1]);
      const int lo = HexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Form encoding: letters, digits and "-_.~" stay, a blank becomes "+", every other byte "%XX".
std::string FormEscape(std::string_view s) {
  std::string out = base::PercentEscape(s, "-_.~ ");
  std::ranges::replace(out, ' ', '+');
  return out;
}

// Pairs that cannot be read (a ";" in them, a bad escape, no name) are left out, so a
// damaged query in the configured URL cannot spoil the parameters the gateway needs.
FormValues ParseForm(std::string_view query) {
  FormValues values;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    const size_t eq = pair.find('=');
    auto name = FormUnescape(pair.substr(0, eq));
    auto value = FormUnescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
    if (!name || !value) continue;
    values[*name].push_back(std::move(*value));
  }
  return values;
}

std::string EncodeForm(const FormValues& values) {
  std::string out;
  for (const auto& [name, list] : values) {  // std::map: names in ascending byte order
    const std::string escapedName = FormEscape(name);
    for (const auto& value : list) {
      if (!out.empty()) out += '&';
      out += escapedName;
      out += '=';
      out += FormEscape(value);
    }
  }
  return out;
}

}  // namespace

base::Result<std::string> BuildGatewayWsUrl(std::string_view base, std::string_view sessionId, std::string_view role,
                                            const std::map<std::string, std::string>& extra) {
  auto url = base::ParseUrl(base);
  if (!url) return base::Fail(url.error());

  FormValues values = url->query ? ParseForm(*url->query) : FormValues{};
  values["session_id"] = {std::string(sessionId)};
  values["role"] = {std::string(role)};
  for (const auto& [name, value] : extra) {
    if (!value.empty()) values[name] = {value};
  }
  std::string out;
  if (!url->scheme.empty()) out += base::ToLower(url->scheme) + ":";
  if (url->hasAuthority) out += "//" + url->authority;
  out += url->path.empty() ? "/ws" : url->path;
  out += "?" + EncodeForm(values);
  if (url->fragment) out += "#" + *url->fragment;
  return out;
}

base::HttpHeaders BearerHeader(std::string_view token) { return {{"Authorization", "Bearer " + std::string(token)}}; }

base::HttpHeaders HandshakeHeaders(std::string_view token) {
  const std::string_view trimmed = base::TrimSpace(token);
  if (trimmed.empty()) return {};
  return BearerHeader(trimmed);
}

base::Result<Handshake> ClientHandshake(const SessionEndpoint& endpoint, std::string_view mode) {
  auto url =
      BuildGatewayWsUrl(endpoint.wsUrl, endpoint.sessionId, protocol::role::kClient, {{"mode", std::string(mode)}});
  if (!url) return base::Fail(url.error());
  return Handshake{std::move(*url), HandshakeHeaders(endpoint.token)};
}

base::Result<Handshake> RunnerHandshake(const SessionEndpoint& endpoint) {
  auto url = BuildGatewayWsUrl(endpoint.wsUrl, endpoint.sessionId, protocol::role::kRunner, {});
  if (!url) return base::Fail(url.error());
  return Handshake{std::move(*url), HandshakeHeaders(endpoint.token)};
}

}  // namespace zu::gateway
