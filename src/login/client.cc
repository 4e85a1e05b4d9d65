#include "login/client.h"

#include "base/http_status.h"

namespace zu::login {
namespace {

using base::Json;

// An answer of the service is a few hundred bytes; a larger one is cut here.
constexpr size_t kMaxBody = 1 << 20;
// A credential whose expiry the service did not state is kept for a week.
constexpr auto kDefaultSessionLife = std::chrono::hours(24 * 7);

base::Status readInteger(const Json& obj, const char* key, int64_t& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_number_integer()) return base::Fail(std::string("field \"") + key + "\" is not an integer");
  out = it->get<int64_t>();
  return {};
}

base::Status decodeDeviceCode(const Json& j, DeviceCode& dc) {
  if (!j.is_object()) return base::Fail("the answer is not a JSON object");
  for (auto [key, field] : {std::pair{"deviceCode", &dc.DeviceCode}, std::pair{"userCode", &dc.UserCode},
                            std::pair{"verificationUri", &dc.VerificationURI},
                            std::pair{"verificationUriComplete", &dc.VerificationURIComplete}}) {
    if (auto s = readTextField(j, key, *field); !s) return s;
  }
  if (auto s = readInteger(j, "expiresIn", dc.ExpiresIn); !s) return s;
  return readInteger(j, "interval", dc.Interval);
}

struct TokenResponse {
  std::string TokenType;
  std::string BusinessAPIKey;
  std::string APIBase;
  std::string UserID;
  std::string SessionExpiresAt;
  std::optional<login::User> User;
};

base::Status decodeTokenResponse(const Json& j, TokenResponse& tr) {
  if (!j.is_object()) return base::Fail("the answer is not a JSON object");
  for (auto [key, field] : {std::pair{"tokenType", &tr.TokenType}, std::pair{"businessApiKey", &tr.BusinessAPIKey},
                            std::pair{"apiBase", &tr.APIBase}, std::pair{"userId", &tr.UserID},
                            std::pair{"sessionExpiresAt", &tr.SessionExpiresAt}}) {
    if (auto s = readTextField(j, key, *field); !s) return s;
  }
  if (const auto it = j.find("user"); it != j.end() && !it->is_null()) {
    auto u = decodeUser(*it);
    if (!u) return base::Fail(u.error());
    tr.User = *u;
  }
  return {};
}

}  // namespace

base::Result<Client> New(std::string_view authURL, std::initializer_list<Option> options) {
  auto parsed = base::ParseServiceURL(authURL, "login: ", "auth URL");
  if (!parsed) return base::Fail(parsed.error());
  Client c;
  c.base = parsed->text;
  c.now = [] { return base::SysTime(std::chrono::system_clock::now()); };
  c.sleep = sleepCtx;
  c.jitter = [](std::chrono::nanoseconds d) { return d; };
  for (const Option& opt : options) opt(c);
  return c;
}

base::Status sleepCtx(const base::Context& ctx, std::chrono::nanoseconds d) {
  if (d <= std::chrono::nanoseconds(0)) return {};
  if (ctx.WaitFor(d)) return base::Fail(*ctx.Err());
  return {};
}

base::Status Client::postJSON(const base::Context& ctx, const std::string& url, const base::OrderedJson& request,
                              const std::function<base::Status(const Json&)>& decode) const {
  base::HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  req.body = base::Dump(request);
  req.maxBodyBytes = kMaxBody;

  auto resp = http.Do(ctx, req);
  if (!resp) return base::Fail(base::Error::Wrap("login: request failed: ", resp.error()));
  const int status = resp->status;
  if (status == 428 || status == 429) return base::Fail(base::Error::From(ErrAuthorizationPending));
  if (status >= 300 && status <= 399) return base::Fail("login: unexpected redirect HTTP " + std::to_string(status));
  if (status < 400) {
    if (!decode) return {};
    auto parsed = base::ParseJson(resp->body);
    if (!parsed) return base::Fail(base::Error::Wrap("login: decode response: ", parsed.error()));
    if (auto s = decode(*parsed); !s) return base::Fail(base::Error::Wrap("login: decode response: ", s.error()));
    return {};
  }
  Error refusal;
  refusal.Status = status;
  std::string message;
  if (auto parsed = base::ParseJson(resp->body); parsed && parsed->is_object()) {
    (void)readTextField(*parsed, "error", refusal.Code);
    (void)readTextField(*parsed, "error_description", refusal.Description);
    (void)readTextField(*parsed, "message", message);
  }
  if (refusal.Description.empty()) refusal.Description = message;
  if (refusal.Code.empty()) refusal.Code = std::string(base::StatusText(status));
  if (refusal.Code == "authorization_pending") return base::Fail(base::Error::From(ErrAuthorizationPending));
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
  auto sent = postJSON(ctx, base + "/vantor/device/start", request,
                       [&dc](const Json& j) { return decodeDeviceCode(j, dc); });
  if (!sent) return base::Fail(sent.error());
  if (dc.DeviceCode.empty() || dc.UserCode.empty()) {
    return base::Fail("login: auth service returned an incomplete device code");
  }
  if (dc.VerificationURIComplete.empty()) dc.VerificationURIComplete = dc.VerificationURI;
  return dc;
}

base::Result<Grant> Client::tryExchange(const base::Context& ctx, std::string_view deviceCode) const {
  base::OrderedJson request = base::OrderedJson::object();
  request["deviceCode"] = std::string(deviceCode);
  TokenResponse tr;
  auto sent = postJSON(ctx, base + "/vantor/device/token", request,
                       [&tr](const Json& j) { return decodeTokenResponse(j, tr); });
  if (!sent) return base::Fail(sent.error());
  if (tr.BusinessAPIKey.empty()) return base::Fail("login: auth service returned no session token");
  Grant g;
  g.SessionToken = tr.BusinessAPIKey;
  g.APIBase = tr.APIBase;
  if (auto when = base::ParseRFC3339(tr.SessionExpiresAt); !tr.SessionExpiresAt.empty() && when) {
    g.ExpiresAt = *when;
  } else {
    g.ExpiresAt = now() + kDefaultSessionLife;
  }
  if (tr.User) {
    g.User.ID = tr.User->ID.empty() ? tr.UserID : tr.User->ID;
    g.User.Nickname = tr.User->Nickname;
  } else {
    g.User.ID = tr.UserID;
  }
  return g;
}

base::Result<Grant> Client::Poll(const base::Context& ctx, const Progress& progress, const DeviceCode& code) const {
  const base::SysTime start = now();
  const base::SysTime deadline = start + code.Expiry();
  const std::chrono::nanoseconds wait = code.PollInterval();
  while (true) {
    auto grant = tryExchange(ctx, code.DeviceCode);
    if (grant) return grant;
    if (!grant.error().Is(ErrAuthorizationPending)) return grant;
    if (progress) progress(now() - start);
    if (now() > deadline) return base::Fail(Error{408, "expired_token", "authorization code expired"}.AsError());
    if (auto s = sleep(ctx, jitter(wait)); !s) return base::Fail(s.error());
  }
}

}  // namespace zu::login
