#include "base/http_client.h"

#include <algorithm>

#include "base/strings.h"
#include "base/timefmt.h"
#include "base/url.h"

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

}  // namespace zu::base
