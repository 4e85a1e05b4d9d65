#include "gateway/client.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "base/json.h"
#include "base/scope_guard.h"
#include "base/secret.h"
#include "base/strings.h"
#include "base/url.h"
#include "gateway/decode.h"

namespace zu::gateway {
namespace {

// The whole answer a session needs is a few hundred bytes; a larger body is cut here.
constexpr size_t kMaxBody = 1 << 20;
// Of a refusal's body only the start is shown to the user.
constexpr size_t kRefusalBodyBytes = 512;

base::Error RefusalError(const base::HttpResponse& resp) {
  const std::string_view body(resp.body);
  Refusal r{resp.status, std::string(base::TrimSpace(body.substr(0, std::min(body.size(), kRefusalBodyBytes))))};
  std::string text = r.Text();
  return base::Error::Typed(std::move(r), std::move(text));
}

// The session answer cannot be used; `detail` says why.
base::Error Unusable(std::string detail, std::optional<base::Error> cause = std::nullopt) {
  std::string text = "vostapi: " + detail;
  if (cause) return base::Error::TypedWrap(UnreadableAnswer{std::move(detail)}, std::move(text), *cause);
  return base::Error::Typed(UnreadableAnswer{std::move(detail)}, std::move(text));
}

}  // namespace

std::string SessionPath(std::string_view sessionId) {
  // Dots are escaped too: an identifier ".." must not become a dot segment.
  return std::string(kSessionsPath) + "/" + base::PercentEscape(sessionId, "-_~");
}

base::Result<std::string> DeriveHttpBaseUrl(std::string_view url) {
  auto u = base::ParseUrl(url);
  if (!u) return base::Fail(u.error());
  const std::string s = base::ToLower(u->scheme);
  return std::string(s == "wss" || s == "https" ? "https" : "http") + "://" + u->hostPort;
}

base::Result<Client> New(std::string_view baseUrl, std::initializer_list<Option> options) {
  auto parsed = base::ParseServiceUrl(baseUrl, "vostapi: ", "base URL");
  if (!parsed) return base::Fail(parsed.error());
  Client c;
  c.base_ = parsed->text;
  for (const Option& opt : options) opt(c);
  return c;
}

base::Result<Client> NewForWsUrl(std::string_view wsUrl) {
  auto httpBase = DeriveHttpBaseUrl(wsUrl);
  if (!httpBase) return base::Fail(httpBase.error());
  return New(*httpBase);
}

base::Result<Tokens> Client::Session(const base::Context& ctx, std::string_view token) const {
  const std::string_view trimmed = base::TrimSpace(token);
  if (trimmed.empty()) {
    return base::Fail(Error{401, "AUTH_REQUIRED", "missing session token", base::Json::object()}.AsError());
  }
  base::HttpRequest req;
  req.method = "POST";
  req.url = base_ + std::string(kAuthSessionPath);
  req.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  req.body = base::Dump(base::Json{{"session_token", std::string(trimmed)}});
  req.maxBodyBytes = kMaxBody;

  auto resp = http.Do(ctx, req);
  base::Wipe(req.body);
  if (!resp) {
    return base::Fail(
        base::Error::TypedWrap(Unanswered{}, "vostapi: session request failed: " + resp.error().Text(), resp.error()));
  }
  // The answer carries the session's tokens; the decoded copies are the ones kept.
  base::ScopeGuard wipe([&] { base::Wipe(resp->body); });
  const int status = resp->status;
  if (status >= 300 && status <= 399) {
    return base::Fail(Unusable("unexpected redirect HTTP " + std::to_string(status)));
  }
  if (status < 300) {
    auto tokens = DecodeTokens(resp->body);
    if (!tokens) return base::Fail(Unusable("decode response: " + tokens.error().Text(), tokens.error()));
    if (tokens->sessionId.empty() || tokens->clientJwt.empty() || tokens->runnerJwt.empty() || tokens->wsUrl.empty()) {
      return base::Fail(Unusable("incomplete session response"));
    }
    return tokens;
  }
  return base::Fail(DecodeErrorAnswer(status, resp->body).AsError());
}

base::Result<Health> Client::CheckHealth(const base::Context& ctx) const {
  auto resp = base::HttpClient(kHealthTimeout)
                  .Do(ctx, {.method = "GET", .url = base_ + std::string(kHealthPath), .maxBodyBytes = 0});
  if (!resp) return base::Fail(resp.error());
  return Health{resp->status};
}

base::Result<std::vector<protocol::SessionSummary>> Client::ListSessions(const base::Context& ctx,
                                                                         std::string_view token) const {
  auto resp = base::HttpClient(kListTimeout)
                  .Do(ctx, {.method = "GET",
                            .url = base_ + std::string(kSessionsPath),
                            .headers = BearerHeader(token),
                            .maxBodyBytes = std::numeric_limits<size_t>::max()});
  if (!resp) return base::Fail(resp.error());
  if (resp->status != 200) return base::Fail(RefusalError(*resp));
  auto sessions = DecodeSessionList(resp->body);
  if (!sessions) {
    return base::Fail(
        base::Error::TypedWrap(UnreadableAnswer{sessions.error().Text()}, sessions.error().Text(), sessions.error()));
  }
  return sessions;
}

base::Status Client::StopSession(const base::Context& ctx, std::string_view sessionId, std::string_view token,
                                 std::chrono::milliseconds limit) const {
  // The identifier travels as one escaped path segment, so an odd identifier cannot name
  // another path on the gateway.
  return Stop(ctx, base_ + SessionPath(sessionId), token, limit);
}

base::Status Client::StopAllSessions(const base::Context& ctx, std::string_view token) const {
  return Stop(ctx, base_ + std::string(kSessionsPath), token, kStopTimeout);
}

base::Status Client::Stop(const base::Context& ctx, std::string url, std::string_view token,
                          std::chrono::milliseconds limit) const {
  auto resp = base::HttpClient(limit).Do(
      ctx,
      {.method = "DELETE", .url = std::move(url), .headers = BearerHeader(token), .maxBodyBytes = kRefusalBodyBytes});
  if (!resp) return base::Fail(resp.error());
  if (resp->status != 204) return base::Fail(RefusalError(*resp));
  return {};
}

}  // namespace zu::gateway
