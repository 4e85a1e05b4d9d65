#include "vostapi/client.h"

#include "base/json.h"
#include "base/strings.h"
#include "base/url.h"
#include "vostapi/decode.h"

namespace zu::vostapi {
namespace {

// The whole answer a session needs is a few hundred bytes; a larger body is cut here.
constexpr size_t kMaxBody = 1 << 20;

}  // namespace

base::Result<Client> New(std::string_view baseUrl, std::initializer_list<Option> options) {
  auto parsed = base::ParseServiceUrl(baseUrl, "vostapi: ", "base URL");
  if (!parsed) return base::Fail(parsed.error());
  Client c;
  c.base_ = parsed->text;
  for (const Option& opt : options) opt(c);
  return c;
}

base::Result<Tokens> Client::Session(const base::Context& ctx, std::string_view token) const {
  const std::string_view trimmed = base::TrimSpace(token);
  if (trimmed.empty()) {
    return base::Fail(Error{401, "AUTH_REQUIRED", "missing session token", base::Json::object()}.AsError());
  }
  base::HttpRequest req;
  req.method = "POST";
  req.url = base_ + "/auth/session";
  req.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  req.body = base::Dump(base::Json{{"session_token", std::string(trimmed)}});
  req.maxBodyBytes = kMaxBody;

  auto resp = http.Do(ctx, req);
  if (!resp) return base::Fail(base::Error::Wrap("vostapi: session request failed: ", resp.error()));
  const int status = resp->status;
  if (status >= 300 && status <= 399) {
    return base::Fail("vostapi: unexpected redirect HTTP " + std::to_string(status));
  }
  if (status < 300) {
    auto tokens = DecodeTokens(resp->body);
    if (!tokens) return base::Fail(base::Error::Wrap("vostapi: decode response: ", tokens.error()));
    if (tokens->sessionId.empty() || tokens->clientJwt.empty() || tokens->runnerJwt.empty() || tokens->wsUrl.empty()) {
      return base::Fail("vostapi: incomplete session response");
    }
    return tokens;
  }
  return base::Fail(DecodeErrorAnswer(status, resp->body).AsError());
}

}  // namespace zu::vostapi
