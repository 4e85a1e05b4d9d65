#include "login/client.h"

#include "base/http_status.h"
#include "base/scope_guard.h"
#include "base/secret.h"
#include "base/url.h"

namespace zu::login {
namespace {

using base::Json;

// An answer of the service is a few hundred bytes; a larger one is cut here.
constexpr size_t kMaxBody = 1 << 20;
// A credential whose expiry the service did not state is kept for a week.
constexpr auto kDefaultSessionLife = std::chrono::hours(24 * 7);

base::Status ReadInteger(const Json& obj, const char* key, int64_t& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_number_integer()) return base::Fail(std::string("field \"") + key + "\" is not an integer");
  out = it->get<int64_t>();
  return {};
}

base::Status DecodeDeviceCode(const Json& j, DeviceCode& dc) {
  if (!j.is_object()) return base::Fail("the answer is not a JSON object");
  for (auto [key, field] : {std::pair{"deviceCode", &dc.deviceCode}, std::pair{"userCode", &dc.userCode},
                            std::pair{"verificationUri", &dc.verificationUri},
                            std::pair{"verificationUriComplete", &dc.verificationUriComplete}}) {
    if (auto s = ReadTextField(j, key, *field); !s) return s;
  }
  if (auto s = ReadInteger(j, "expiresIn", dc.expiresIn); !s) return s;
  return ReadInteger(j, "interval", dc.interval);
}

struct TokenResponse {
  std::string tokenType;
  std::string businessApiKey;
  std::string apiBase;
  std::string userId;
  std::string sessionExpiresAt;
  std::optional<login::User> user;
};

base::Status DecodeTokenResponse(const Json& j, TokenResponse& tr) {
  if (!j.is_object()) return base::Fail("the answer is not a JSON object");
  for (auto [key, field] : {std::pair{"tokenType", &tr.tokenType}, std::pair{"businessApiKey", &tr.businessApiKey},
                            std::pair{"apiBase", &tr.apiBase}, std::pair{"userId", &tr.userId},
                            std::pair{"sessionExpiresAt", &tr.sessionExpiresAt}}) {
    if (auto s = ReadTextField(j, key, *field); !s) return s;
  }
  if (const auto it = j.find("user"); it != j.end() && !it->is_null()) {
    auto u = DecodeUser(*it);
    if (!u) return base::Fail(u.error());
    tr.user = *u;
  }
  return {};
}

}  // namespace

base::Result<Client> New(std::string_view authUrl, std::initializer_list<Option> options) {
  auto parsed = base::ParseServiceUrl(authUrl, "login: ", "auth URL");
  if (!parsed) return base::Fail(parsed.error());
  Client c;
  c.base_ = parsed->text;
  c.now = [] { return base::SysTime(std::chrono::system_clock::now()); };
  c.sleep = SleepCtx;
  c.jitter = [](std::chrono::nanoseconds d) { return d; };
  for (const Option& opt : options) opt(c);
  return c;
}

base::Status SleepCtx(const base::Context& ctx, std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds(0)) return {};
  if (ctx.WaitFor(d)) return base::Fail(*ctx.Err());
  return {};
}

base::Status Client::PostJson(const base::Context& ctx, const std::string& url, const base::OrderedJson& request,
                              const std::function<base::Status(const Json&)>& decode) const {
  base::HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  req.body = base::Dump(request);
  req.maxBodyBytes = kMaxBody;

  auto resp = http.Do(ctx, req);
  // The device-code answer carries the sign-in token and a poll names the device code.
  base::Wipe(req.body);
  if (!resp) return base::Fail(base::Error::Wrap("login: request failed: ", resp.error()));
  base::ScopeGuard wipe([&] { base::Wipe(resp->body); });
  const int status = resp->status;
  if (status == 428 || status == 429) return base::Fail(base::Error::From(kErrAuthorizationPending));
  if (status >= 300 && status <= 399) return base::Fail("login: unexpected redirect HTTP " + std::to_string(status));
  if (status < 400) {
    if (!decode) return {};
    auto parsed = base::ParseJson(resp->body);
    if (!parsed) return base::Fail(base::Error::Wrap("login: decode response: ", parsed.error()));
    if (auto s = decode(*parsed); !s) return base::Fail(base::Error::Wrap("login: decode response: ", s.error()));
    return {};
  }
  Error refusal;
  refusal.status = status;
  std::string message;
  if (auto parsed = base::ParseJson(resp->body); parsed && parsed->is_object()) {
    (void)ReadTextField(*parsed, "error", refusal.code);
    (void)ReadTextField(*parsed, "error_description", refusal.description);
    (void)ReadTextField(*parsed, "message", message);
  }
  if (refusal.description.empty()) refusal.description = message;
  if (refusal.code.empty()) refusal.code = std::string(base::StatusText(status));
  if (refusal.code == "authorization_pending") return base::Fail(base::Error::From(kErrAuthorizationPending));
  return base::Fail(refusal.AsError());
}

base::Result<DeviceCode> Client::Start(const base::Context& ctx, std::string_view deviceName,
                                       std::string_view fingerprint) const {
  base::OrderedJson request = base::OrderedJson::object();
  request["deviceName"] = std::string(deviceName);
  request["device_fingerprint"] = std::string(fingerprint);
  request["device_name"] = std::string(deviceName);
  request["scopes"] = base::OrderedJson::array({"business-api"});
  DeviceCode dc;
  auto sent =
      PostJson(ctx, base_ + "/vantor/device/start", request, [&dc](const Json& j) { return DecodeDeviceCode(j, dc); });
  if (!sent) return base::Fail(sent.error());
  if (dc.deviceCode.empty() || dc.userCode.empty()) {
    return base::Fail("login: auth service returned an incomplete device code");
  }
  if (dc.verificationUriComplete.empty()) dc.verificationUriComplete = dc.verificationUri;
  return dc;
}

base::Result<Grant> Client::TryExchange(const base::Context& ctx, std::string_view deviceCode) const {
  base::OrderedJson request = base::OrderedJson::object();
  request["deviceCode"] = std::string(deviceCode);
  TokenResponse tr;
  auto sent = PostJson(ctx, base_ + "/vantor/device/token", request,
                       [&tr](const Json& j) { return DecodeTokenResponse(j, tr); });
  if (!sent) return base::Fail(sent.error());
  if (tr.businessApiKey.empty()) return base::Fail("login: auth service returned no session token");
  Grant g;
  g.sessionToken = tr.businessApiKey;
  g.apiBase = tr.apiBase;
  if (auto when = ParseWrittenTime(tr.sessionExpiresAt); !tr.sessionExpiresAt.empty() && when) {
    g.expiresAt = when->instant;
    g.expiresOffset = when->offset;
  } else {
    g.expiresAt = now() + kDefaultSessionLife;
  }
  if (tr.user) {
    g.user.id = tr.user->id.empty() ? tr.userId : tr.user->id;
    g.user.nickname = tr.user->nickname;
  } else {
    g.user.id = tr.userId;
  }
  return g;
}

base::Result<Grant> Client::Poll(const base::Context& ctx, const Progress& progress, const DeviceCode& code) const {
  const base::SysTime start = now();
  const base::SysTime deadline = start + code.Expiry();
  const std::chrono::nanoseconds wait = code.PollInterval();
  while (true) {
    auto grant = TryExchange(ctx, code.deviceCode);
    if (grant) return grant;
    if (!grant.error().Is(kErrAuthorizationPending)) return grant;
    if (progress) progress(now() - start);
    if (now() > deadline) return base::Fail(Error{408, "expired_token", "authorization code expired"}.AsError());
    if (auto s = sleep(ctx, jitter(wait)); !s) return base::Fail(s.error());
  }
}

}  // namespace zu::login
