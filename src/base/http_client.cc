#include "base/http_client.h"

#include <algorithm>

#include "base/strings.h"
#include "base/timefmt.h"

namespace zu::base {
namespace {

using std::chrono::milliseconds;

// The URL as it may appear in an error text: a password in it is masked.
std::string Redacted(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return std::string(url);
  const size_t start = scheme + 3;
  const size_t end = std::min(url.find_first_of("/?#", start), url.size());
  const size_t at = url.rfind('@', end);
  if (at == std::string_view::npos || at < start) return std::string(url);
  const size_t colon = url.find(':', start);
  if (colon == std::string_view::npos || colon > at) return std::string(url);
  return std::string(url.substr(0, colon + 1)) + "xxxxx" + std::string(url.substr(at));
}

// Requests to this machine never go through a proxy, whatever the environment says: a
// proxy elsewhere cannot reach this machine's loopback, and a local gateway is local.
bool IsLoopbackUrl(std::string_view url) {
  auto parsed = ParseBaseUrl(url);
  if (!parsed) return false;
  std::string_view host = parsed->host;
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (EqualFold(host, "localhost") || host == "::1") return true;
  if (!host.starts_with("127.")) return false;
  return host.find_first_not_of("0123456789.") == std::string_view::npos;
}

}  // namespace

std::string HttpResponse::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (EqualFold(k, name)) return v;
  }
  return "";
}

Result<HttpResponse> HttpClient::Do(const Context& ctx, const HttpRequest& req) const {
  const std::string what = req.method + " " + Quote(Redacted(req.url)) + ": ";
  if (const std::string why = TransportUnavailable(); !why.empty()) return Fail(what + why);
  auto ctxFailure = [&]() -> std::unexpected<Error> {
    const Error cause = *ctx.Err();
    return Fail(Error::WrapAs(what + cause.Text(), cause));
  };
  if (ctx.Done()) return ctxFailure();

  milliseconds limit = timeout_;
  bool deadlineFirst = false;
  if (const auto deadline = ctx.Deadline()) {
    const auto left = std::chrono::ceil<milliseconds>(*deadline - Context::Clock::now());
    if (left <= milliseconds(0)) return ctxFailure();
    deadlineFirst = left < limit;
    limit = std::min(limit, left);
  }

  auto got = Transfer(ctx, req, limit, IsLoopbackUrl(req.url));
  if (got) return std::move(*got);
  const TransferError& failure = got.error();
  if (failure.kind != TransferError::Kind::kSetup) {
    if (ctx.Done()) return ctxFailure();
    if (failure.kind == TransferError::Kind::kTimedOut) {
      // The stack's timer may run out a moment before the context notices its deadline.
      if (deadlineFirst) {
        const Error cause = Error::From(kDeadlineExceeded);
        return Fail(Error::WrapAs(what + cause.Text(), cause));
      }
      return Fail(what + "no complete answer within " + FormatDuration(timeout_) + " (client time limit)");
    }
  }
  return Fail(what + failure.text);
}

namespace {

bool IsSchemeChar(char c, bool first) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (first) return false;
  return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool IsHostChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("-._~%!$&'()*+,;=").find(c) != std::string_view::npos ||
         static_cast<unsigned char>(c) >= 0x80;
}

}  // namespace

Result<BaseUrl> ParseBaseUrl(std::string_view text) {
  auto bad = [&](std::string_view why) { return Fail("parse " + Quote(text) + ": " + std::string(why)); };
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return bad("invalid control character in URL");
  }
  BaseUrl out;
  std::string_view rest = text;
  const size_t colon = text.find(':');
  const size_t delim = text.find_first_of("/?#");
  if (colon != std::string_view::npos && (delim == std::string_view::npos || colon < delim)) {
    if (colon == 0) return bad("missing protocol scheme");
    bool valid = true;
    for (size_t i = 0; i < colon; ++i) valid = valid && IsSchemeChar(text[i], i == 0);
    if (!valid) return bad("first path segment in URL cannot contain colon");
    out.scheme = ToLower(text.substr(0, colon));
    rest = text.substr(colon + 1);
  }
  if (rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    authority = authority.substr(0, std::min(authority.find_first_of("/?#"), authority.size()));
    if (const size_t at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (authority.starts_with('[')) {
      const size_t close = authority.find(']');
      if (close == std::string_view::npos) return bad("missing ']' in host");
      host = authority.substr(0, close + 1);
      port = authority.substr(close + 1);
      if (!port.empty() && port.front() != ':') return bad("invalid port " + Quote(port) + " after host");
    } else if (const size_t c = authority.rfind(':'); c != std::string_view::npos) {
      host = authority.substr(0, c);
      port = authority.substr(c);
      for (char ch : host) {
        if (!IsHostChar(ch)) return bad("invalid character " + Quote(std::string(1, ch)) + " in host name");
      }
    } else {
      for (char ch : host) {
        if (!IsHostChar(ch)) return bad("invalid character " + Quote(std::string(1, ch)) + " in host name");
      }
    }
    for (size_t i = 1; i < port.size(); ++i) {
      if (port[i] < '0' || port[i] > '9') return bad("invalid port " + Quote(port) + " after host");
    }
    out.host = std::string(host);
  }
  std::string written = out.scheme.empty() ? std::string(text) : out.scheme + ":" + std::string(rest);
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
  if (parsed->host.empty()) return Fail(prefix + " missing host");
  return parsed;
}

}  // namespace zu::base
