#pragma once
// The device-code sign-in client: asks the authorization service for a device code and
// polls until the user has approved, refused, or the code has expired.

#include <chrono>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/http_client.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "login/device_code.h"

namespace zu::login {

class Client;
// Adjusts a new client after its defaults are set (tests inject a clock, a wait, ...).
using Option = std::function<void(Client&)>;

// Validates the service's base URL (http or https, with a host) and builds a client.
[[nodiscard]] base::Result<Client> New(std::string_view authUrl, std::initializer_list<Option> options = {});

// Waits `d` or until `ctx` is done (then its error); a non-positive `d` returns at once.
[[nodiscard]] base::Status SleepCtx(const base::Context& ctx, std::chrono::nanoseconds d);

class Client {
 public:
  using Clock = std::function<base::SysTime()>;
  using Sleep = std::function<base::Status(const base::Context&, std::chrono::nanoseconds)>;
  using Jitter = std::function<std::chrono::nanoseconds(std::chrono::nanoseconds)>;
  using Progress = std::function<void(std::chrono::nanoseconds elapsed)>;

  const std::string& BaseUrl() const { return base_; }

  // Requests a device code for this device.
  [[nodiscard]] base::Result<DeviceCode> Start(const base::Context& ctx, std::string_view deviceName,
                                               std::string_view fingerprint) const;
  // Polls until approval (the grant), refusal, expiry or cancellation. `progress` (may be
  // empty) runs once per pending answer with the time since polling began.
  [[nodiscard]] base::Result<Grant> Poll(const base::Context& ctx, const Progress& progress,
                                         const DeviceCode& code) const;

  // One token exchange; ErrAuthorizationPending while the user has not approved.
  [[nodiscard]] base::Result<Grant> TryExchange(const base::Context& ctx, std::string_view deviceCode) const;
  // One POST with a JSON body. `decode` (may be empty) receives the parsed success answer.
  [[nodiscard]] base::Status PostJson(const base::Context& ctx, const std::string& url,
                                      const base::OrderedJson& request,
                                      const std::function<base::Status(const base::Json&)>& decode) const;

  // 15-second limit per request; redirects handed back and refused.
  base::HttpClient http{std::chrono::seconds(15)};
  Clock now;
  Sleep sleep;
  Jitter jitter;

 private:
  friend base::Result<Client> New(std::string_view authUrl, std::initializer_list<Option> options);
  std::string base_;
};

}  // namespace zu::login
